// BBSDIR/sessions.jsonl: one JSON object a line for each caller the door
// server gave a node, written when their door has ended: who, from where,
// by which line, on which node and door, when it began and ended, the
// door's exit code, whether the caller paged and whether the page was
// answered; and when a chat with the sysop followed, its end and who ended
// it.
//
// Each line goes in one write(2) on a descriptor opened O_APPEND: lines
// never interleave and keep their order. A write the disk cuts short is cut
// off again, so the next line starts on a line of its own. The fsync that
// puts the lines on the disk runs on a thread of the log's own, one for all
// the lines written since the last: on a disk busy with other writers an
// fsync takes tens of milliseconds, which the server's loop, and every
// caller it serves, would otherwise wait for. The last line is on the disk
// before the log is gone; an fsync that failed is told with the next line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/posix/fd.h"

namespace vnode::server {

struct SessionRecord {
  std::string who;
  std::string from;  // the caller's address, without the port
  std::string line;  // "telnet", "rlogin", "ssh"
  int node = 0;
  std::string door;
  int64_t startMs = 0;  // wall clock, ms since the epoch
  int64_t endMs = 0;
  int exitCode = -1;  // 128 + N when signal N ended the door; -1 when it could not be started
  bool paged = false;
  bool answered = false;
  std::string terminal;  // as the client told, empty when it did not
  int columns = 0, rows = 0;
  // The chat with the sysop after an answered page, when one was held: its
  // end (the door's is endMs), and who ended it: "sysop", "caller",
  // "server" (it was stopped), "nobody" (no sysop could type in it, so none
  // was held after all), "failed".
  int64_t chatEndMs = 0;  // 0: no chat
  std::string chatEndedBy;
};

class SessionLog {
 public:
  // What puts the lines written on the disk: fsync(2) unless given; 0 or
  // the errno of its failure.
  using Sync = std::function<int(int fd)>;
  explicit SessionLog(Sync sync = {});
  ~SessionLog();
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // Opens (makes, 0600) the file for appending; what failed.
  std::optional<std::string> Open(const std::string& path);
  const std::string& path() const { return path_; }
  // What failed; the record is lost then, and the log says so. Also an
  // earlier line's fsync that failed (this line is written then).
  std::optional<std::string> Append(const SessionRecord& record);

  static std::string Line(const SessionRecord& record);
  // "2025-03-01T17:04:05.123Z"
  static std::string Utc(int64_t ms);

 private:
  void Syncer();

  Sync sync_;
  std::string path_;
  pc::posix::Fd fd_;
  std::mutex m_;
  std::condition_variable more_;
  bool unsynced_ = false;  // lines written since the last fsync began
  bool closing_ = false;
  int failed_ = 0;  // the errno of an fsync not yet told
  std::thread syncer_;
};

}  // namespace vnode::server
