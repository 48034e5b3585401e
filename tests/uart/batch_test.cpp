// A busy UART costs its worker one wake per batch of character times, not
// one per character: a driver sends, or the far end sends, a few thousand
// characters back to back at 115200 and the worker's wakes are counted
// (no time is measured; the machine's clock runs fast in this binary).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock/events.h"
#include "tests/uart/far_end.h"

namespace uart_test {
namespace {

constexpr size_t kChars = 3000;
constexpr int64_t kCharTimeNs = 86805;  // 115200 8N1

uint8_t Pattern(size_t i) { return static_cast<uint8_t>((i * 37 + i / 253) & 0xFF); }

// THRE-driven sender and RBR-driven receiver on COM1's IRQ 4.
std::atomic<size_t> gSent{0};
std::atomic<size_t> gReceived{0};
std::atomic<bool> gWrong{false};
uint16_t gBase = 0x3F8;

void Handler() {
  using pc::machine::In;
  using pc::machine::Out;
  for (;;) {
    const uint8_t iir = In(gBase + 2);
    if (iir & 1) break;
    switch (iir & 0x0E) {
      case 0x04: {
        const size_t at = gReceived.load();
        if (In(gBase) != Pattern(at)) gWrong = true;
        gReceived.store(at + 1);
        break;
      }
      case 0x02: {
        const size_t at = gSent.load();
        if (at < kChars) {
          Out(gBase, Pattern(at));
          gSent.store(at + 1);
        } else {
          Out(gBase + 1, 0x01);
        }
        break;
      }
      default: In(gBase + 5), In(gBase + 6); break;
    }
  }
  Out(0x20, 0x20);
}

TEST(UartBatches, WorkerWakesOncePerBatchWhileTheLineStaysBusy) {
  struct Case {
    const char* name;
    bool driverSends;
  } cases[] = {{"the driver sends", true}, {"the far end sends", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connected c = OverSocketPair(",baud=115200");
    ASSERT_TRUE(c.port.dev && c.far >= 0);
    gBase = c.port.base;
    gSent = 0;
    gReceived = 0;
    gWrong = false;
    {
      pc::machine::CriticalSection cs;
      pc::machine::SetVector(0x0C, &Handler);
      c.port.W(kLcr, 0x80);
      c.port.W(kDll, 1);
      c.port.W(kDlm, 0);
      c.port.W(kLcr, 0x03);
      c.port.W(kMcr, kMcrOut2 | kMcrDtr | kMcrRts);
      c.port.W(kIer, kIerRx);
      pc::machine::Out(0x21, pc::machine::In(0x21) & ~0x10);
    }
    std::string far;
    const uint64_t wakes0 = c.port.dev->WorkerWakes();
    if (k.driverSends) {
      c.port.W(kIer, kIerRx | kIerThre);  // THR is empty: the first interrupt comes at once
      far = ReadFor(c.far, kChars, 60000);
    } else {
      std::string all(kChars, '\0');
      for (size_t i = 0; i < kChars; ++i) all[i] = static_cast<char>(Pattern(i));
      WriteAll(c.far, all.data(), all.size());
      EXPECT_TRUE(WaitUntil([] { return gReceived.load() >= kChars; }, std::chrono::seconds(60)));
    }
    const uint64_t wakes = c.port.dev->WorkerWakes() - wakes0;
    {
      pc::machine::CriticalSection cs;
      c.port.W(kIer, 0);
      pc::machine::Out(0x21, pc::machine::In(0x21) | 0x10);
    }
    if (k.driverSends) {
      ASSERT_EQ(far.size(), kChars);
      for (size_t i = 0; i < kChars; ++i) ASSERT_EQ(static_cast<uint8_t>(far[i]), Pattern(i)) << "at " << i;
    } else {
      EXPECT_EQ(gReceived.load(), kChars);
      EXPECT_FALSE(gWrong) << "a character changed or was lost";
    }
    const uint64_t batches = kChars * kCharTimeNs / pc::uart::UartDevice::kBatchNs + 1;
    EXPECT_LE(wakes, batches + 4) << "one wake per batch of " << pc::uart::UartDevice::kBatchNs << " ns";
    EXPECT_LT(wakes * 20, kChars) << "far below one per character";
    close(c.far);
  }
}

}  // namespace
}  // namespace uart_test
