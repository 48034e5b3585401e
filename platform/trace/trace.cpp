// The trace's one sink: the categories asked for, the descriptor its lines
// go to, and the line's format.
#include "platform/trace/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/posix/write_all.h"
#include "platform/settings/settings.h"

namespace pc::trace {

constinit std::atomic<uint32_t> gOn{0};

namespace {

struct Name {
  std::string_view name;
  uint32_t categories;
};
constexpr Name kNames[] = {
    {"uart", kUart}, {"bus", kBus}, {"pic", kPic}, {"line", kLine}, {"console", kConsole}, {"all", kAll},
};
constexpr const char* kKnown = "uart, bus, pic, line, console or all";

std::string_view NameOf(Category c) {
  for (const Name& n : kNames)
    if (n.categories == c) return n.name;
  return "?";
}

// Lines from every thread go out whole and in the order of their times.
struct Sink {
  std::mutex m;
  int fd = -1;
  bool ownsFd = false;
};

Sink& TheSink() {
  static Sink* sink = new Sink;  // never destroyed: threads may trace during exit
  return *sink;
}

void CloseLocked(Sink& s) {
  if (s.ownsFd) close(s.fd);
  s.fd = -1;
  s.ownsFd = false;
}

}  // namespace

bool Parse(std::string_view text, Setting& out, std::string& error) {
  Setting s;
  const size_t colon = text.find(':');
  std::string_view list = text.substr(0, colon);
  if (colon != std::string_view::npos) {
    s.file = std::string(text.substr(colon + 1));
    if (s.file.empty()) {
      error = "no file after the colon";
      return false;
    }
  }
  if (list.empty()) {
    error = "no category (" + std::string(kKnown) + ")";
    return false;
  }
  for (size_t pos = 0;;) {
    const size_t comma = list.find(',', pos);
    const std::string_view item = list.substr(pos, comma == std::string_view::npos ? list.npos : comma - pos);
    uint32_t found = 0;
    for (const Name& n : kNames)
      if (item == n.name) found = n.categories;
    if (found == 0) {
      error = item.empty() ? "an empty category" : "unknown category \"" + std::string(item) + "\"";
      error += " (the categories are " + std::string(kKnown) + ")";
      return false;
    }
    s.categories |= found;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  out = std::move(s);
  return true;
}

std::string StartFromEnvironment() {
  const char* v = settings::Get("VIREO_TRACE");
  return v ? Start(v) : std::string();
}

std::string Start(std::string_view text) {
  Stop();
  Setting s;
  std::string error;
  if (!Parse(text, s, error)) return "VIREO_TRACE: " + error + "; tracing nothing";
  int fd = STDERR_FILENO;
  if (!s.file.empty()) {
    // The trace may hold a caller's typing: readable by its owner alone.
    fd = open(s.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return "VIREO_TRACE: cannot open " + s.file + ": " + std::strerror(errno) + "; tracing nothing";
  }
  clock::Init();
  Sink& sink = TheSink();
  {
    std::lock_guard<std::mutex> g(sink.m);
    sink.fd = fd;
    sink.ownsFd = fd != STDERR_FILENO;
  }
  gOn.store(s.categories, std::memory_order_relaxed);
  return {};
}

void Stop() {
  gOn.store(0, std::memory_order_relaxed);
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> g(sink.m);
  CloseLocked(sink);
}

void Write(Category category, std::string_view text) {
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> g(sink.m);
  if (sink.fd < 0) return;
  // The time is read under the lock, so that the lines of all threads are
  // in the order of their times.
  const int64_t micros = clock::MachineMicros();
  constexpr int64_t kMicrosPerDay = 86400LL * 1000000LL;
  const int64_t ofDay = (micros % kMicrosPerDay + kMicrosPerDay) % kMicrosPerDay;
  const int64_t seconds = ofDay / 1000000;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%7" PRIu32 " %02d:%02d:%02d.%06d ", clock::TicksAt(micros),
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                static_cast<int>(ofDay % 1000000));
  std::string line = stamp;
  line += NameOf(category);
  line += ' ';
  line += text;
  line += '\n';
  // As much of it as the descriptor takes: a trace that cannot be written
  // is given up on, never retried forever.
  (void)posix::WriteAll(sink.fd, line.data(), line.size());
}

std::string Quoted(const uint8_t* data, size_t n) {
  std::string out = "\"";
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else out += "\\x" + Hex(c);
    }
  }
  return out + "\"";
}

std::string Hex(unsigned value, int width) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", width, value);
  return b;
}

}  // namespace pc::trace
