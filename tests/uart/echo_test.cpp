// An interrupt-driven driver written for the real chip echoes 100 KB both
// ways over paced lines at 115200 without losing a byte. The machine's clock
// runs eight times fast so this takes about a second per line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/clock/events.h"
#include "tests/uart/echo_driver.h"
#include "tests/uart/far_end.h"

namespace uart_test {
namespace {

// Before anything reads the clock's settings.
const bool kFastClock = [] { return setenv("VIREO_CLOCK_RATE", "8", 0) == 0; }();

constexpr size_t kBytes = 100 * 1024;

uint8_t Pattern(size_t i) { return static_cast<uint8_t>((i * 131 + i / 256) & 0xFF); }

struct EchoCase {
  const char* name;
  std::function<Connected()> make;
  bool fifo;
};

TEST(UartEcho, HundredKilobytesBothWaysWithoutLoss) {
  ASSERT_TRUE(kFastClock);
  const EchoCase cases[] = {
      {"tcp, no FIFO", [] { return OverTcp("tcp", ",baud=115200"); }, false},
      {"pty, 16550A FIFO", [] { return OverPty(",baud=115200"); }, true},
  };
  for (const EchoCase& ec : cases) {
    SCOPED_TRACE(ec.name);
    Connected c = ec.make();
    ASSERT_TRUE(c.port.dev && c.far >= 0);
    auto driver = std::make_unique<EchoDriver>(c.port.base, c.port.dev->Setting().irq, ec.fifo);
    driver->Install();

    std::string sent(kBytes, '\0');
    for (size_t i = 0; i < kBytes; ++i) sent[i] = static_cast<char>(Pattern(i));
    std::thread writer([&] {
      for (size_t off = 0; off < kBytes; off += 1024) WriteAll(c.far, sent.data() + off, 1024);
    });
    std::string echoed;
    std::thread reader([&] { echoed = ReadFor(c.far, kBytes, 60000); });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (driver->Echoed() < kBytes && std::chrono::steady_clock::now() < deadline) {
      if (driver->EchoOnce() == 0) pc::events::IdlePoll();
    }
    writer.join();
    reader.join();
    driver->Remove();

    EXPECT_EQ(driver->Overruns(), 0u);
    EXPECT_EQ(driver->RingLosses(), 0u);
    ASSERT_EQ(echoed.size(), kBytes);
    EXPECT_TRUE(echoed == sent) << "bytes changed on the way";
    close(c.far);
  }
}

}  // namespace
}  // namespace uart_test
