// Nothing runs an interrupt handler while the foreground holds the
// interrupt flag: both sides do an unprotected read-modify-write of one
// counter, the handler driven by a real UART interrupt source as fast as it
// can come, the foreground inside critical sections. One handler run inside
// a critical section loses a count.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/uart/uart_rig.h"

namespace uart_test {
namespace {

std::atomic<uint64_t> gCounter{0};
std::atomic<uint64_t> gHandlerRuns{0};
uint16_t gBase = 0x3F8;

// Increments in two separate steps, with room between them for the other
// side to slip in.
void SlowIncrement() {
  static volatile int sink [[maybe_unused]];
  const uint64_t v = gCounter.load(std::memory_order_relaxed);
  for (int i = 0; i < 20; ++i) sink = i;
  gCounter.store(v + 1, std::memory_order_relaxed);
}

// Each run sends one byte in loopback; the byte comes straight back and
// raises the next interrupt.
void LoopHandler() {
  using pc::machine::In;
  using pc::machine::Out;
  for (;;) {
    const uint8_t iir = In(gBase + 2);
    if (iir & 1) break;
    if ((iir & 0x0E) == 0x04) In(gBase);
  }
  SlowIncrement();
  gHandlerRuns.fetch_add(1);
  Out(gBase, 0x55);
  Out(0x20, 0x20);
}

TEST(InterruptFlag, NoHandlerRunsInsideACriticalSection) {
  Port p = MakePort("null,pace=off");
  ASSERT_TRUE(p.dev);
  gBase = p.base;
  gCounter = 0;
  gHandlerRuns = 0;
  {
    pc::machine::CriticalSection cs;
    pc::machine::SetVector(0x0C, &LoopHandler);
    p.W(kMcr, kMcrLoop | kMcrOut2);
    p.W(kIer, kIerRx);
    pc::machine::Out(0x21, pc::machine::In(0x21) & ~0x10);
    p.W(kThr, 0x55);
  }
  constexpr uint64_t kForeground = 20000;
  constexpr uint64_t kHandlerAtLeast = 5000;
  uint64_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((done < kForeground || gHandlerRuns < kHandlerAtLeast) && std::chrono::steady_clock::now() < deadline) {
    pc::machine::CriticalSection cs;
    SlowIncrement();
    ++done;
  }
  {
    pc::machine::CriticalSection cs;
    pc::machine::Out(0x21, pc::machine::In(0x21) | 0x10);
    p.W(kIer, 0);
  }
  ASSERT_GE(gHandlerRuns.load(), kHandlerAtLeast) << "the two sides hardly met";
  EXPECT_EQ(gCounter.load(), done + gHandlerRuns.load());
}

}  // namespace
}  // namespace uart_test
