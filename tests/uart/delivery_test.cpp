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

// A transmitter kept busy by its THRE interrupts alone: each handler run
// sends the byte whose end raises the next. IIR shows THRE once: whoever
// reads it first takes it.
constexpr size_t kChain = 5000;  // 0.4 s of line at 115200, most of it beyond the transmitter's lead
std::atomic<size_t> gChainSent{0};

void ChainHandler() {
  using pc::machine::In;
  using pc::machine::Out;
  for (;;) {
    const uint8_t iir = In(gBase + kIir);
    if (iir & 1) break;
    if ((iir & 0x0E) == 0x02 && gChainSent.load() < kChain) {
      Out(gBase + kThr, 0x55);
      gChainSent.fetch_add(1);
    } else {
      In(gBase + kLsr);
    }
  }
  Out(0x20, 0x20);
}

// A thread with interrupts enabled reads IIR as fast as it can while the
// UART's worker raises the THRE interrupts. On a PC the CPU would have taken
// each interrupt before its next instruction; here the read must not come
// between an interrupt being raised and its handler, or the handler finds
// nothing and the chain stops.
TEST(InterruptDelivery, AnAccessWithInterruptsEnabledTakesTheInterruptRaisedBeforeIt) {
  Port p = MakePort("null,baud=115200");
  ASSERT_TRUE(p.dev);
  gBase = p.base;
  gChainSent = 0;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> polls{0};
  std::thread poller([&] {
    while (!stop.load()) {
      ASSERT_TRUE(pc::machine::InterruptsEnabled());
      p.R(kIir);
      polls.fetch_add(1);
    }
  });
  // On a loaded host a new thread can wait longer than the whole chain takes
  // before it first runs; the chain starts once the reads have.
  ASSERT_TRUE(WaitUntil([&] { return polls.load() > 0; })) << "the reading thread never ran";
  {
    pc::machine::CriticalSection cs;
    pc::machine::SetVector(0x0C, &ChainHandler);
    p.W(kLcr, 0x80);
    p.W(kDll, 1);
    p.W(kDlm, 0);
    p.W(kLcr, 0x03);
    p.W(kMcr, kMcrOut2);
    pc::machine::Out(0x21, pc::machine::In(0x21) & ~0x10);
    p.W(kIer, kIerThre);  // THR is empty: the first interrupt is raised at once
  }
  size_t last = 0;
  auto stalled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (gChainSent.load() < kChain && std::chrono::steady_clock::now() < stalled) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (gChainSent.load() != last) {
      last = gChainSent.load();
      stalled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    }
  }
  const uint64_t pollsBeside = polls.load();
  stop = true;
  poller.join();
  {
    pc::machine::CriticalSection cs;
    p.W(kIer, 0);
    pc::machine::Out(0x21, pc::machine::In(0x21) | 0x10);
  }
  EXPECT_EQ(gChainSent.load(), kChain) << "a read from another thread took an interrupt's THRE before its handler";
  // Without the rule the chain stops within a few hundred bytes.
  EXPECT_GE(pollsBeside, 100u) << "the reads ran beside the chain";
}

}  // namespace
}  // namespace uart_test
