// The driver on the machine's own simulated UARTs, each model, with a
// socket pair as the line: what the door sends arrives in order, what the
// caller sends comes out of GetChar in order, and hanging up drops carrier.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/clock/clock.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/uart/uart.h"
#include "serial/buffers.h"
#include "serial/port.h"
#include "serial/serial_library.h"
#include "serial/uart_driver.h"
#include "serial/uart_probe.h"
#include "tests/support/wait_until.h"

namespace serial_test {
namespace {

using test_support::WaitUntil;
using Clock = std::chrono::steady_clock;

// Byte i is i * 31 + seed, cut to 8 bits; seed 1 gives 1, 32, 63 and so on. As 31 is odd, all 256
// values occur before the pattern repeats, control characters included, and a lost or swapped byte
// shows in the comparison.
std::string Pattern(size_t n, int seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

class PlatformUartTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Ports are closed while their UART is still powered on, and the sockets go last because the
    // UART's line runs over them.
    ClosePortsAtEnd();
    pc::uart::Shutdown();
    unsetenv("VIREO_COM1");
    pc::dos::ResetExitChain();
    for (int fd : fds_) close(fd);
  }

  // Powers on COM1 on one end of a new socket pair; returns the caller's end.
  int PowerOn(const std::string& options) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fds_.push_back(sv[0]);
    fds_.push_back(sv[1]);
    // The UART gets sv[1] and the test keeps sv[0]. The setting, for example "fd:7,uart=16450",
    // has to be in place before the UARTs are initialised below.
    setenv("VIREO_COM1", ("fd:" + std::to_string(sv[1]) + options).c_str(), 1);
    pc::clock::Init();
    pc::machine::Init();
    pc::machine::ResetForTest();
    EXPECT_EQ(pc::uart::Init(), "");
    pc::dos::ResetHeap(600000);
    pc::dos::ResetExitChain();
    StartSerialLibrary();
    return sv[0];
  }

  static std::string ReadFor(int fd, size_t n, std::chrono::milliseconds limit) {
    std::string got;
    const auto deadline = Clock::now() + limit;
    while (got.size() < n && Clock::now() < deadline) {
      struct pollfd pfd = {fd, POLLIN, 0};
      // Waits in slices of 50 ms so that the deadline is looked at again even when nothing
      // arrives.
      if (poll(&pfd, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) break;
      // One read may bring more than the n bytes asked for; the surplus is kept, so that bytes
      // sent twice make the comparison fail.
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }

  std::vector<int> fds_;
};

TEST_F(PlatformUartTest, EveryModelCarriesASessionBothWays) {
  struct Case {
    const char* options;
    bool fifoLeftOn;  // as a BBS may leave a 16550A
    UartType type;
  };
  // clang-format off
  const Case cases[] = {
      {",uart=8250b", false, kUart8250B},
      {",uart=16450", false, kUart16450},
      {",uart=16550", false, kUart16550},
      {",uart=16550a", false, kUart16550A},
      {",uart=16550a", true, kUart16550A},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.options << (c.fifoLeftOn ? " FIFO on" : ""));
    const int caller = PowerOn(c.options);
    // Done before the probe and the open, so that both meet a chip whose FIFO is already on.
    if (c.fifoLeftOn) SetFifo(0x3F8, true, 14);
    EXPECT_EQ(ClassifyUart(0x3F8, false), c.type);

    PortRecord* p = nullptr;
    PortOperations.OpenPort(p, 0, 1000, 1000);
    ASSERT_EQ(AsyncError, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Is8250B, c.type == kUart8250B);
    SetLineParams(p, 115200, 0, 8, 1);
    EXPECT_TRUE(CarrierDetect(p));

    const std::string out = Pattern(2500, 1);
    for (char ch : out) {
      // PutChar is called only when there is room. With the buffer full, DrainOutput waits up to
      // 100 ticks for it to empty.
      if (OutputFree(p) == 0) DrainOutput(p, 100);
      PutChar(p, static_cast<uint8_t>(ch));
    }
    EXPECT_EQ(ReadFor(caller, out.size(), std::chrono::seconds(5)), out);

    const std::string in = Pattern(900, 7);
    // All 900 bytes are written before the first GetChar, so input has to be kept in order until
    // the loop below takes it.
    ASSERT_EQ(write(caller, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    std::string got;
    uint16_t errors = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (got.size() < in.size() && Clock::now() < deadline) {
      if (!CharReady(p)) continue;
      uint8_t ch;
      GetChar(p, ch);
      // Kept aside because the next GetChar may set AsyncError anew and hide an earlier failure.
      if (AsyncError != 0) errors = AsyncError;
      got += static_cast<char>(ch);
    }
    EXPECT_EQ(got, in);
    EXPECT_EQ(errors, 0);

    shutdown(caller, SHUT_RDWR);
    EXPECT_TRUE(WaitUntil([&] { return !CarrierDetect(p); })) << "carrier follows the hang-up";
    PortOperations.ClosePort(p);
    EXPECT_EQ(p, nullptr);
    // Powers this model off so that the next turn can start another one on the same port. The
    // sockets stay open until TearDown.
    pc::uart::Shutdown();
  }
}

}  // namespace
}  // namespace serial_test
