// The end of the program on a pseudo-terminal: closing the master throws
// away what the caller has not read, so the line waits for the caller to
// read it, including what the kernel has taken from the master and not yet
// moved to the caller's side. The caller reads everything it was sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/uart/lines.h"
#include "tests/uart/stream_driver.h"

namespace uart_test {
namespace {

using pc::uart::Line;

// A pty line with its caller on the slave, raw.
struct PtyCall {
  std::unique_ptr<Line> line;
  int caller = -1;

  PtyCall() {
    std::string name;
    line = pc::uart::MakePtyLine(1, [&](const std::string& text) { name = text.substr(text.find('/')); });
    const std::string error = line->Open();
    EXPECT_EQ(error, "");
    if (!error.empty()) return;
    caller = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(caller, 0) << name;
    termios t;
    tcgetattr(caller, &t);
    cfmakeraw(&t);
    tcsetattr(caller, TCSANOW, &t);
    EXPECT_EQ(line->WaitForCaller(), "");
  }
  ~PtyCall() {
    if (caller >= 0) close(caller);
  }
};

// Gives the line up to n bytes of the stream, as much as it takes without
// waiting; returns what it took.
std::string Offer(Line& line, size_t n) {
  const std::string all = StreamBytes(n);
  size_t taken = 0;
  while (taken < n) {
    const size_t w = line.Write(reinterpret_cast<const uint8_t*>(all.data()) + taken, n - taken);
    if (w == 0) break;
    taken += w;
  }
  return all.substr(0, taken);
}

// Reads until the line is gone (end of file or EIO), chunk bytes a read.
std::string ReadUntilHungUp(int fd, size_t chunk) {
  std::string got;
  std::string buf(chunk, '\0');
  for (;;) {
    const ssize_t r = read(fd, buf.data(), chunk);
    if (r > 0) {
      got.append(buf, 0, static_cast<size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return got;
  }
}

TEST(PtyLineEnd, TheCallerReadsEverySentByteBeforeTheLineCloses) {
  struct Case {
    const char* name;
    size_t bytes;  // offered; the line takes what the kernel's queues hold
    size_t chunk;  // the caller's reads
  };
  const Case cases[] = {
      {"a few bytes, the exit's cursor move", 12, 4096},
      {"more than the caller's side holds, read in large reads", 65536, 4096},
      {"more than the caller's side holds, read a little at a time", 65536, 64},
  };
  // The kernel moves bytes to the caller's side on its own time: each case
  // is tried many times, on many lines at once, to meet them on the way.
  constexpr int kAtOnce = 20;
  constexpr int kWaves = 3;
  struct Result {
    bool opened = false;
    std::string sent, got;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (int wave = 0; wave < kWaves; ++wave) {
      std::vector<Result> results(kAtOnce);
      std::vector<std::thread> calls;
      calls.reserve(results.size());
      for (Result& r : results) {
        calls.emplace_back([&k, &r] {
          PtyCall call;
          if (call.caller < 0) return;
          r.opened = true;
          r.sent = Offer(*call.line, k.bytes);
          std::thread reader([&] { r.got = ReadUntilHungUp(call.caller, k.chunk); });
          call.line->Close();
          reader.join();
        });
      }
      for (std::thread& t : calls) t.join();
      for (size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        ASSERT_TRUE(r.opened);
        ASSERT_FALSE(r.sent.empty());
        ASSERT_EQ(r.got.size(), r.sent.size()) << "line " << wave * kAtOnce + i << ": bytes lost at the end";
        EXPECT_TRUE(r.got == r.sent) << "line " << wave * kAtOnce + i << ": bytes changed";
      }
    }
  }
}

}  // namespace
}  // namespace uart_test
