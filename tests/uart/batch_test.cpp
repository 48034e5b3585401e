// A busy UART costs its worker one wake per batch of character times (after
// the first batch of a run, which goes to the line every millisecond), not
// one per character: a driver sends, or the far end sends, a few thousand
// characters back to back and the worker's wakes are counted (no time is
// measured). The machine's clock runs eight times fast in this binary, so
// the line runs at 9600: a character time stays far longer than a handler
// takes, even under a sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock/events.h"
#include "tests/uart/far_end.h"
#include "tests/uart/stream_driver.h"

namespace uart_test {
namespace {

constexpr size_t kChars = 3000;
constexpr uint8_t kDivisor = 12;          // 9600
constexpr int64_t kCharTimeNs = 1041666;  // 9600 8N1

TEST(UartBatches, WorkerWakesOncePerBatchWhileTheLineStaysBusy) {
  struct Case {
    const char* name;
    bool driverSends;
  } cases[] = {{"the driver sends", true}, {"the far end sends", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connected c = OverSocketPair(",baud=9600");
    ASSERT_TRUE(c.port.dev && c.far >= 0);
    StreamDriver::Install(c.port, k.driverSends ? kChars : 0, false, kDivisor);
    std::string far;
    const uint64_t wakes0 = c.port.dev->WorkerWakes();
    if (k.driverSends) {
      c.port.W(kIer, 0x0B);  // THR is empty: the first interrupt comes at once
      far = ReadFor(c.far, kChars, 60000);
    } else {
      const std::string all = StreamBytes(kChars);
      WriteAll(c.far, all.data(), all.size());
      EXPECT_TRUE(WaitUntil([] { return StreamDriver::received.load() >= kChars; }, std::chrono::seconds(60)));
    }
    const uint64_t wakes = c.port.dev->WorkerWakes() - wakes0;
    StreamDriver::Remove(c.port);
    if (k.driverSends) {
      ASSERT_EQ(far.size(), kChars);
      EXPECT_TRUE(far == StreamBytes(kChars)) << "bytes changed or lost";
    } else {
      EXPECT_EQ(StreamDriver::received.load(), kChars);
      EXPECT_FALSE(StreamDriver::wrong.load()) << "a character changed or was lost";
    }
    // As designed: the first batch of the run written every kRunStartNs,
    // then one wake a batch.
    using pc::uart::UartDevice;
    const uint64_t runStart = UartDevice::kBatchNs / UartDevice::kRunStartNs;
    const uint64_t batches = kChars * kCharTimeNs / UartDevice::kBatchNs + 1;
    EXPECT_LE(wakes, runStart + batches + 4) << "one wake per batch of " << UartDevice::kBatchNs << " ns";
    EXPECT_LT(wakes * 10, kChars) << "far below one per character";
    close(c.far);
  }
}

}  // namespace
}  // namespace uart_test
