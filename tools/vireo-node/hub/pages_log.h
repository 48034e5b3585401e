// The pages list, kept in STATE_DIR/pages.jsonl across restarts: one JSON
// object a line, the whole record of a page each time it changes (it
// began, it was answered, not answered, its door ended, the sysop has seen
// it). A page is known by its time and node; its last line counts.
//
// Each line is appended with one write(2) on a descriptor opened O_APPEND
// and then fsync'd, so a line is never interleaved with another and is on
// the disk before the hub goes on. A kill in the middle of a write can
// leave only the last line torn: reading skips it, and the next start cuts
// it off before anything is appended after it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/fd.h"
#include "tools/vireo-node/hub/hub.h"

namespace vnode::hub {

class PagesLog {
 public:
  // Opens the file (made 0600 when missing) and reads the pages back.
  // What failed, or nothing; what was skipped in reading goes to notes.
  std::optional<std::string> Open(const std::string& path, std::vector<std::string>& notes);
  const std::string& path() const { return path_; }

  // Newest first.
  std::vector<PageRecord> Pages() const;
  std::optional<PageRecord> Find(int64_t timeMs, const std::string& nodeId) const;
  // Stores the page as it is now; a page that did not change is not
  // written again. What failed, or nothing (the page is kept in memory
  // either way).
  std::optional<std::string> Put(const PageRecord& page);
  // Every page that was not seen is seen now.
  std::optional<std::string> MarkSeen();

  // One line of the file, and a line read back (nothing when it is not a
  // page's).
  static std::string Line(const PageRecord& page);
  static std::optional<PageRecord> Parse(const std::string& line);

 private:
  std::optional<std::string> Append(const std::string& line);

  mutable std::mutex m_;
  std::string path_;
  pc::posix::Fd fd_;
  std::map<std::pair<int64_t, std::string>, PageRecord> pages_;
};

}  // namespace vnode::hub
