// One door's published console as the hub follows it: the door's messages
// (protocol.h) read into the Node a tile shows, the events of its changes
// and, while some front watches it, its screen; keys sent to it with where
// they came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/fd.h"
#include "tools/vireo-node/hub/hub.h"

namespace vnode::hub {

class DoorLink {
 public:
  // Takes a connection ConnectConsole made (and checked) to the socket at
  // path. The node is `id` of `host`; `number` is the node number the
  // socket's name gives, until the door tells its own. The door is told at
  // once to send no frames.
  DoorLink(std::string id, std::string host, int number, std::string path, pc::posix::Fd fd);

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  const Node& node() const { return node_; }
  // The door has told what it knows (its first 'I'): a tile can be shown.
  bool started() const { return started_; }
  bool ended() const { return ended_; }
  // The last screen, while WatchScreen is on and the door has sent one.
  const std::optional<Screen>& screen() const { return screen_; }

  // Reads every message that waits (call when fd() is readable). What
  // changed is appended to events; screenChanged is set when a new screen
  // came. False once the door has gone: the last event then was
  // kDoorEnded, and node() says how it ended.
  bool Take(std::vector<Event>& events, bool& screenChanged);
  // One message of the door, as Take reads it.
  void Apply(const uint8_t* msg, size_t n, std::vector<Event>& events, bool& screenChanged);

  // A key at the door's local keyboard. What the socket does not take at
  // once waits here, in order, up to kMaxWaiting messages. False when the
  // door is gone or too much waits already.
  bool SendKey(uint8_t ch, uint8_t scan, Source source);
  // Frames on (the door sends the whole screen at once) or off.
  bool WatchScreen(bool on);
  // Messages wait for room in the socket: poll fd() for POLLOUT, then Flush.
  bool WantsWrite() const { return !outbox_.empty(); }
  void Flush();
  static constexpr size_t kMaxWaiting = 4096;

 private:
  void ApplyInfo(const uint8_t* p, size_t n, std::vector<Event>& events);
  void ApplyState(const uint8_t* p, size_t n, std::vector<Event>& events);
  void ApplyFrame(const uint8_t* p, size_t n, bool& screenChanged);
  void End(int exitCode, std::vector<Event>& events);
  Event Made(Event::Kind kind, int64_t timeMs) const;
  bool Send(std::vector<uint8_t> msg);

  pc::posix::Fd fd_;
  std::string path_;
  Node node_;
  bool started_ = false;
  bool ended_ = false;
  bool watching_ = false;
  std::optional<Screen> screen_;
  std::vector<uint8_t> buf_;
  std::deque<std::vector<uint8_t>> outbox_;
};

// A text as it may be shown and stored: valid UTF-8 (a bad sequence becomes
// U+FFFD) without control characters.
std::string CleanText(std::string_view text);
// A handle as page.ini gives it, without the door's colour codes ("@X0F").
std::string WithoutColourCodes(std::string_view text);
// Wall clock, milliseconds since the epoch.
int64_t NowMs();

}  // namespace vnode::hub
