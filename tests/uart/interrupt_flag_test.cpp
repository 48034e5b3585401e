// Nothing runs an interrupt handler while the foreground holds the
// interrupt flag: both sides do an unprotected read-modify-write of one
// counter, the handler driven by a real UART interrupt source as fast as it
// can come, the foreground inside critical sections. One handler run inside
// a critical section loses a count.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/uart/flag_rule.h"
#include "tests/uart/uart_rig.h"

namespace uart_test {
namespace {

std::atomic<uint64_t> gHandlerRuns{0};
uint16_t gBase = 0x3F8;

TEST(InterruptFlag, NoHandlerRunsInsideACriticalSection) {
  Port p = MakePort("null,pace=off");
  ASSERT_TRUE(p.dev);
  gBase = p.base;
  gSharedCounter = 0;
  gHandlerRuns = 0;
  {
    pc::machine::CriticalSection cs;
    pc::machine::SetVector(0x0C, &LoopbackHandler<&gBase, &gHandlerRuns>);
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
  EXPECT_EQ(gSharedCounter.load(), done + gHandlerRuns.load());
}

}  // namespace
}  // namespace uart_test
