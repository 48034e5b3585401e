// How vireo-node, as the BBS, learns that the sysop answered the caller's
// page: it follows the console the door publishes, as a viewer that wants
// no screens, from the moment the door starts until it ends. The door
// tells its viewers the page and its outcome as they happen, and a viewer
// that comes late the same again, so the outcome is known however late the
// console was reached. The door information record alone cannot tell: its
// paged flag is set by every page, answered or not.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/posix/fd.h"
#include "platform/posix/wake_event.h"

namespace vnode::hub {
class DoorLink;
}

namespace vnode::chat {

struct PageOutcome {
  bool followed = false;  // the door's console was reached
  bool paged = false;     // the caller paged
  bool answered = false;  // ... and the sysop answered
  std::string from;       // where the answer was typed: "console", "attach", "web", ...; "" unknown
  std::string note;       // why the console was not reached, when it was not
};

class PageWatch {
 public:
  // Follows the console the door (process `door`) publishes at path, from
  // now on: the socket is awaited with inotify on its directory, and only a
  // console that the door itself serves is followed.
  PageWatch(std::string path, pid_t door);
  ~PageWatch();
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  // Once the door has ended: what its console told.
  PageOutcome Finish();

 private:
  void Run();
  bool TryConnect();
  // Takes every message that waits; false once the door's console is gone.
  bool Read();

  std::string path_;
  pid_t door_;
  pc::posix::Fd inotify_;
  pc::posix::WakeEvent finish_;
  std::unique_ptr<hub::DoorLink> link_;
  PageOutcome outcome_;
  std::thread thread_;
  bool finished_ = false;
};

}  // namespace vnode::chat
