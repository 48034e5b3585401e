/*
 * Writes each finished session as one JSON line and leaves the slow part, getting it onto the
 * disk, to a second thread. Append writes in the caller's thread, then sets unsynced_ under the
 * mutex and wakes Syncer, which runs the fsync with the mutex released. A failure travels back
 * through failed_ to the next Append. Open must succeed before Append, as it opens the file and
 * starts the thread.
 */
#include "tools/vireo-node/server/session_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

namespace vnode::server {

SessionLog::SessionLog(Sync sync) : sync_(std::move(sync)) {
  if (!sync_) sync_ = [](int fd) { return ::fsync(fd) == 0 ? 0 : errno; };
}

SessionLog::~SessionLog() {
  {
    std::lock_guard<std::mutex> g(m_);
    closing_ = true;
  }
  more_.notify_all();
  // Syncer leaves its loop only with nothing unsynced, so joining waits for the last fsync. There
  // is no thread to join when Open did not succeed.
  if (syncer_.joinable()) syncer_.join();
}

std::optional<std::string> SessionLog::Open(const std::string& path) {
  if (fd_.valid()) return "the session log is open already (" + path_ + ")";
  path_ = path;
  fd_.Reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd_.valid()) return "cannot open " + path + ": " + std::strerror(errno);
  syncer_ = std::thread([this] { Syncer(); });
  return std::nullopt;
}

// One fsync for every line written while the last one ran; once closing,
// a last one for what is left.
void SessionLog::Syncer() {
  std::unique_lock<std::mutex> g(m_);
  for (;;) {
    more_.wait(g, [this] { return unsynced_ || closing_; });
    if (!unsynced_) return;
    // Cleared before the fsync, not after: a line written while it runs sets the flag again and
    // gets a pass of its own.
    unsynced_ = false;
    g.unlock();
    const int failed = sync_(fd_.get());
    g.lock();
    if (failed != 0) failed_ = failed;
  }
}

std::string SessionLog::Utc(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm t {};
  ::gmtime_r(&seconds, &t);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
  // 1740848645123 splits into 1740848645 seconds and 123 ms, giving "2025-03-01T17:04:05.123Z".
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
  return text;
}

std::string SessionLog::Line(const SessionRecord& r) {
  nlohmann::ordered_json j;
  j["who"] = r.who;
  j["from"] = r.from;
  j["line"] = r.line;
  j["node"] = r.node;
  j["door"] = r.door;
  j["start"] = Utc(r.startMs);
  j["end"] = Utc(r.endMs);
  j["exit"] = r.exitCode;
  j["paged"] = r.paged;
  j["answered"] = r.answered;
  if (!r.terminal.empty()) j["terminal"] = r.terminal;
  if (r.columns > 0 && r.rows > 0) {
    j["columns"] = r.columns;
    j["rows"] = r.rows;
  }
  if (r.chatEndMs > 0) {
    j["chat_end"] = Utc(r.chatEndMs);
    j["chat_ended_by"] = r.chatEndedBy;
  }
  // A name is the caller's own and may hold any byte a protocol let
  // through: replaced, not refused, where it is not UTF-8.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<std::string> SessionLog::Append(const SessionRecord& record) {
  if (!fd_.valid()) return "cannot write " + path_ + ": it is not open";
  const std::string line = Line(record);
  ssize_t n;
  do n = ::write(fd_.get(), line.data(), line.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return "cannot write " + path_ + ": " + std::strerror(errno);
  if (static_cast<size_t>(n) < line.size()) {
    struct stat st;
    // st_size - n is where the file ended before this write: with 80 bytes taken and a size now of
    // 1080, it is cut back to 1000. This holds while nobody else appends to the file.
    if (::fstat(fd_.get(), &st) == 0 && ::ftruncate(fd_.get(), st.st_size - n) != 0)
      return "cannot write " + path_ + ": the disk took part of a line, which could not be cut off again";
    return "cannot write " + path_ + ": the disk took only part of the line";
  }
  int failed = 0;
  {
    std::lock_guard<std::mutex> g(m_);
    unsynced_ = true;
    // Takes the errno and leaves 0 behind, so a failed fsync is told once.
    std::swap(failed, failed_);
  }
  more_.notify_all();
  if (failed != 0) return "cannot write " + path_ + " to the disk: " + std::strerror(failed);
  return std::nullopt;
}

}  // namespace vnode::server
