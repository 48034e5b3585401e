/*
 * Keeps page records in a map and mirrors every change to a file of JSON lines that is only
 * appended to in normal running. Open replays the file into the map, a later line for the same
 * time and node replacing the earlier one. Put and MarkSeen change the map first and then write
 * the whole record through Append. The methods that use the map take m_; Append does not, and
 * counts on its caller to hold it.
 */
#include "tools/vireo-node/hub/pages_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace vnode::hub {
namespace {

using nlohmann::json;

// Compares every field that Line writes. A new field belongs in Line, Parse and here; left out
// here, a change in it alone would not be written.
bool Same(const PageRecord& a, const PageRecord& b) {
  return a.timeMs == b.timeMs && a.nodeId == b.nodeId && a.caller == b.caller && a.operatorHandle == b.operatorHandle &&
         a.reason == b.reason && a.seconds == b.seconds && a.outcome == b.outcome && a.from == b.from &&
         a.seen == b.seen;
}

bool KnownOutcome(const std::string& outcome) {
  return outcome == "pending" || outcome == "answered" || outcome == "not-answered" || outcome == "ended";
}

std::string Why() { return std::strerror(errno); }

}  // namespace

// The dump has no indentation and JSON escapes line breaks inside strings, so a record always
// takes exactly one line.
std::string PagesLog::Line(const PageRecord& p) {
  const json j = {{"time", p.timeMs},   {"node", p.nodeId},     {"caller", p.caller},   {"operator", p.operatorHandle},
                  {"reason", p.reason}, {"seconds", p.seconds}, {"outcome", p.outcome}, {"from", p.from},
                  {"seen", p.seen}};
  // A text that is not UTF-8 must not stop the record being kept.
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<PageRecord> PagesLog::Parse(const std::string& line) {
  // With exceptions off, broken JSON gives a discarded value, which is not an object and is
  // refused by the next check.
  const json j = json::parse(line, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  // time, node and outcome must be there; the other fields fall back to a default when missing. A
  // field of the wrong type throws in either case, and the line is refused.
  try {
    PageRecord p;
    p.timeMs = j.at("time").get<int64_t>();
    p.nodeId = j.at("node").get<std::string>();
    p.caller = j.value("caller", "");
    p.operatorHandle = j.value("operator", "");
    p.reason = j.value("reason", "");
    p.seconds = j.value("seconds", 0);
    p.outcome = j.at("outcome").get<std::string>();
    p.from = j.value("from", "");
    p.seen = j.value("seen", false);
    if (p.nodeId.empty() || !KnownOutcome(p.outcome)) return std::nullopt;
    return p;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// fd_ is set only at the end. When the first Open fails, Append therefore finds no valid
// descriptor, and Put still keeps pages in memory.
std::optional<std::string> PagesLog::Open(const std::string& path, std::vector<std::string>& notes) {
  std::lock_guard<std::mutex> g(m_);
  path_ = path;
  pages_.clear();
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  pc::posix::Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return "cannot open " + path + ": " + Why();
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::pread(fd.get(), buf, sizeof buf, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "cannot read " + path + ": " + Why();
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  // A line without its end is what a kill in the middle of a write leaves:
  // cut off, so that the next line does not join it.
  const size_t whole = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
  // For "a\nbc" whole is 2, so the file is cut to "a\n"; a file with no line end at all is cut to
  // nothing.
  if (whole < text.size()) {
    notes.push_back(path + ": the last line was not written whole and is dropped");
    if (::ftruncate(fd.get(), static_cast<off_t>(whole)) != 0) return "cannot mend " + path + ": " + Why();
    text.resize(whole);
  }
  size_t lineNo = 0, bad = 0;
  for (size_t start = 0; start < text.size();) {
    // Always finds one: after the cut above the text is empty or ends in '\n'.
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (line.empty()) continue;
    // Only the first bad line gets a note, however many there are. Empty lines are passed over but
    // still counted, so the number matches the file.
    if (std::optional<PageRecord> p = Parse(line)) pages_[{p->timeMs, p->nodeId}] = *p;
    else if (bad++ == 0) notes.push_back(path + ": line " + std::to_string(lineNo) + " is not a page and is skipped");
  }
  fd_ = std::move(fd);
  return std::nullopt;
}

std::vector<PageRecord> PagesLog::Pages() const {
  std::lock_guard<std::mutex> g(m_);
  std::vector<PageRecord> out;
  out.reserve(pages_.size());
  // The map is sorted by time and then node id, so walking it backwards gives the newest first.
  // Ids compare as text: at the same time, "9" comes before "10".
  for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) out.push_back(it->second);
  return out;
}

std::optional<PageRecord> PagesLog::Find(int64_t timeMs, const std::string& nodeId) const {
  std::lock_guard<std::mutex> g(m_);
  auto it = pages_.find({timeMs, nodeId});
  if (it == pages_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> PagesLog::Put(const PageRecord& page) {
  std::lock_guard<std::mutex> g(m_);
  // A new key is stored and written; a known one only when some field differs, which keeps
  // repeated calls from growing the file.
  auto [it, fresh] = pages_.try_emplace({page.timeMs, page.nodeId}, page);
  if (!fresh) {
    if (Same(it->second, page)) return std::nullopt;
    it->second = page;
  }
  return Append(Line(page));
}

std::optional<std::string> PagesLog::MarkSeen() {
  std::lock_guard<std::mutex> g(m_);
  std::optional<std::string> failed;
  // Each page changed gets its own line and its own fsync. A failure does not stop the loop: the
  // rest are still marked, and the first error is the one returned.
  for (auto& [key, page] : pages_) {
    if (page.seen) continue;
    page.seen = true;
    if (auto e = Append(Line(page)); e && !failed) failed = e;
  }
  return failed;
}

std::optional<std::string> PagesLog::Append(const std::string& line) {
  if (!fd_.valid()) return std::nullopt;  // kept in memory only
  const ssize_t n = ::write(fd_.get(), line.data(), line.size());
  if (n < 0) return "cannot write " + path_ + ": " + Why();
  if (static_cast<size_t>(n) != line.size()) {
    // A short write (a full disk) leaves a torn line: cut it off again so
    // the next line is not joined to it.
    struct stat st;
    // The n bytes just appended are the last in the file: if 40 of 100 bytes went in and the size
    // is now 1000, it is cut back to 960.
    if (::fstat(fd_.get(), &st) == 0) (void)!::ftruncate(fd_.get(), st.st_size - n);
    return "cannot write " + path_ + ": the disk took only part of the line";
  }
  if (::fsync(fd_.get()) != 0) return "cannot write " + path_ + " to the disk: " + Why();
  return std::nullopt;
}

}  // namespace vnode::hub
