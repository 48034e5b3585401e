// Every way an interrupt reaches its handler keeps the interrupt flag's
// rule: the UART's worker replaying its character times (a paced UART in
// loopback, each handler run sending the byte that raises the next), the foreground
// giving the flag back, the machine's interrupt thread taking a line raised
// outside any device. All three run at once against a foreground that does
// an unprotected read-modify-write of one counter inside critical sections,
// as the handlers do; one handler run inside a critical section loses a
// count. The delivery counts show each path really took part.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/uart/flag_rule.h"
#include "tests/uart/uart_rig.h"

namespace uart_test {
namespace {

using pc::machine::DeliveryCounts;

std::atomic<uint64_t> gUartRuns{0};
std::atomic<uint64_t> gRawRuns{0};
uint16_t gBase = 0x3F8;

// IRQ 5, raised by a thread of the test's own with no device around it.
void RawHandler() {
  SlowIncrement();
  gRawRuns.fetch_add(1);
  pc::machine::Out(0x20, 0x20);
}

uint64_t Delta(uint64_t now, uint64_t then) { return now - then; }

TEST(InterruptDelivery, NoPathRunsAHandlerInsideACriticalSection) {
  Port p = MakePort("null,baud=115200");
  ASSERT_TRUE(p.dev);
  gBase = p.base;
  gSharedCounter = 0;
  gUartRuns = 0;
  gRawRuns = 0;
  {
    pc::machine::CriticalSection cs;
    pc::machine::SetVector(0x0C, &LoopbackHandler<&gBase, &gUartRuns>);
    pc::machine::SetVector(0x0D, &RawHandler);
    p.W(kLcr, 0x80);
    p.W(kDll, 1);
    p.W(kDlm, 0);
    p.W(kLcr, 0x03);
    p.W(kMcr, kMcrLoop | kMcrOut2);
    p.W(kIer, kIerRx);
    pc::machine::Out(0x21, pc::machine::In(0x21) & ~0x30);
    p.W(kThr, 0x55);
  }
  std::atomic<bool> stop{false};
  std::thread raiser([&] {
    while (!stop.load()) {
      pc::machine::SetIrqLine(5, true);
      pc::machine::SetIrqLine(5, false);
      std::this_thread::yield();
    }
  });

  const DeliveryCounts before = pc::machine::Deliveries();
  constexpr uint64_t kEachPathAtLeast = 200;
  constexpr uint64_t kForegroundAtLeast = 20000;
  uint64_t done = 0;
  DeliveryCounts now = before;
  auto enough = [&] {
    now = pc::machine::Deliveries();
    return done >= kForegroundAtLeast && Delta(now.byRaiser, before.byRaiser) >= kEachPathAtLeast &&
           Delta(now.byFlagReturn, before.byFlagReturn) >= kEachPathAtLeast &&
           Delta(now.byInterruptThread, before.byInterruptThread) >= kEachPathAtLeast;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!enough() && std::chrono::steady_clock::now() < deadline) {
    pc::machine::CriticalSection cs;
    SlowIncrement();
    ++done;
  }
  stop = true;
  raiser.join();
  {
    pc::machine::CriticalSection cs;
    pc::machine::Out(0x21, pc::machine::In(0x21) | 0x30);
    p.W(kIer, 0);
  }
  pc::machine::SetIrqLine(5, false);
  EXPECT_GE(Delta(now.byRaiser, before.byRaiser), kEachPathAtLeast) << "the UART's worker";
  EXPECT_GE(Delta(now.byFlagReturn, before.byFlagReturn), kEachPathAtLeast) << "the flag given back";
  EXPECT_GE(Delta(now.byInterruptThread, before.byInterruptThread), kEachPathAtLeast) << "the interrupt thread";
  EXPECT_GT(gUartRuns.load(), 0u);
  EXPECT_GT(gRawRuns.load(), 0u);
  EXPECT_EQ(gSharedCounter.load(), done + gUartRuns.load() + gRawRuns.load());
}

}  // namespace
}  // namespace uart_test
