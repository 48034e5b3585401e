// The bus, the two interrupt controllers, the interrupt flag and delivery of
// interrupts to installed handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "tests/support/wait_until.h"

namespace {

using namespace pc::machine;
using test_support::WaitUntil;

// The machine is global state, so it is reset before and after each test. The log is static
// because the interrupt handlers capture nothing and reach it through Record; the mutex is there
// because they may run while the test thread reads.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Init();
    ResetForTest();
    std::lock_guard<std::mutex> g(logMutex);
    log.clear();
  }
  void TearDown() override {
    // Requests come from rising edges, so lines are lowered before the reset rather than left high
    // for the next test.
    for (int irq = 0; irq < 16; ++irq) SetIrqLine(irq, false);
    ResetForTest();
  }

  static std::vector<int> Log() {
    std::lock_guard<std::mutex> g(logMutex);
    return log;
  }
  static void Record(int what) {
    std::lock_guard<std::mutex> g(logMutex);
    log.push_back(what);
  }

  static inline std::mutex logMutex;
  static inline std::vector<int> log;
};

class Recorder final : public IoDevice {
 public:
  // The low byte of the port, so a read shows which port reached the device: 0x303 gives 0x03.
  uint8_t ReadPort(uint16_t port) override { return static_cast<uint8_t>(port & 0xFF); }
  void WritePort(uint16_t port, uint8_t value) override { writes.push_back({port, value}); }
  std::vector<std::pair<uint16_t, uint8_t>> writes;
};

TEST_F(MachineTest, BusDispatchesClaimedPortsAndFloatsTheRest) {
  Recorder dev;
  EXPECT_EQ(In(0x300), 0xFF);
  // Claims 0x300 to 0x303; 0x304 and 0x2FF are the nearest ports outside, where reads float to
  // 0xFF and writes do not reach the device.
  AttachDevice(0x300, 4, &dev);
  EXPECT_EQ(In(0x300), 0x00);
  EXPECT_EQ(In(0x303), 0x03);
  EXPECT_EQ(In(0x304), 0xFF);
  Out(0x302, 0x42);
  Out(0x2FF, 0x43);
  ASSERT_EQ(dev.writes.size(), 1u);
  EXPECT_EQ(dev.writes[0].first, 0x302);
  EXPECT_EQ(dev.writes[0].second, 0x42);
  DetachDevice(&dev);
  EXPECT_EQ(In(0x300), 0xFF);
}

// The bus keeps the ports of its devices wherever they lie, the first and
// the last of the 64K included, and a detach clears every one of them.
TEST_F(MachineTest, DevicesAtEitherEndOfThePortSpaceComeAndGo) {
  struct Span {
    uint16_t first;
    uint16_t count;
  };
  const Span spans[] = {{0x0000, 2}, {0xFFFE, 2}, {0xFFFC, 16}, {0x03F8, 8}};
  Recorder low, high;
  AttachDevice(0x0000, 1, &low);
  AttachDevice(0xFFFF, 1, &high);
  for (const Span& sp : spans) {
    SCOPED_TRACE(sp.first);
    Recorder dev;
    AttachDevice(sp.first, sp.count, &dev);
    // Computed in 32 bits because the end, 0x10000, does not fit a port number. The third span
    // runs past it and is cut: 0xFFFC + 16 is 0x1000C, so last becomes 0xFFFF.
    const uint32_t last = std::min<uint32_t>(sp.first + sp.count, 0x10000) - 1;
    EXPECT_EQ(In(sp.first), static_cast<uint8_t>(sp.first & 0xFF));
    EXPECT_EQ(In(static_cast<uint16_t>(last)), static_cast<uint8_t>(last & 0xFF));
    DetachDevice(&dev);
    // The ports do not fall back to a device that held them earlier: low would answer 0x00 at port
    // 0.
    EXPECT_EQ(In(sp.first), 0xFF);
    EXPECT_EQ(In(static_cast<uint16_t>(last)), 0xFF);
  }
  DetachDevice(&low);
  DetachDevice(&high);
  EXPECT_EQ(In(0x0000), 0xFF);
  EXPECT_EQ(In(0xFFFF), 0xFF);
}

// Threads read a device as fast as they can while it leaves the bus and
// comes back: detached, or its port claimed by another device. Once
// DetachDevice or AttachDevice has returned no thread is inside it, and none
// gets in, however its access was under way; a later detach of a displaced
// device has nothing to wait for.
TEST_F(MachineTest, ADeviceLeavesTheBusOnlyOnceEveryThreadInsideItHasLeft) {
  class Watched final : public IoDevice {
   public:
    uint8_t ReadPort(uint16_t) override {
      // inside covers the whole stay. The loop stretches that stay, so that a detach is likely to
      // meet a reader inside.
      inside.fetch_add(1);
      if (gone.load()) lateEntries.fetch_add(1);
      for (int i = 0; i < 50; ++i) spin.store(i, std::memory_order_relaxed);
      inside.fetch_sub(1);
      entries.fetch_add(1);
      return 0x5A;
    }
    void WritePort(uint16_t, uint8_t) override {}
    std::atomic<int> inside{0}, spin{0};
    std::atomic<bool> gone{false};
    std::atomic<uint64_t> lateEntries{0}, entries{0};
  };
  class Other final : public IoDevice {
   public:
    uint8_t ReadPort(uint16_t) override { return 0x33; }
    void WritePort(uint16_t, uint8_t) override {}
  } other;
  for (const bool displaced : {false, true}) {
    SCOPED_TRACE(displaced ? "displaced by another device" : "detached");
    Watched dev;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    readers.reserve(4);
    for (int t = 0; t < 4; ++t)
      readers.emplace_back([&] {
        while (!stop.load()) In(0x310);
      });
    constexpr int kRounds = 100;
    int insideAfterLeaving = 0;
    for (int round = 0; round < kRounds; ++round) {
      // Cleared while the device is off the bus; left set, the round's proper reads would count as
      // late.
      dev.gone = false;
      AttachDevice(0x310, 1, &dev);
      // Taken after the attach, so the wait ends only when a reader has been through the device in
      // this round.
      const uint64_t before = dev.entries.load();
      ASSERT_TRUE(WaitUntil([&] { return dev.entries.load() > before; })) << "round " << round;
      if (displaced) AttachDevice(0x310, 1, &other);
      else DetachDevice(&dev);
      if (dev.inside.load() != 0) ++insideAfterLeaving;
      // Set only now, since accesses may still finish while the call is waiting for them.
      dev.gone = true;
      if (displaced) DetachDevice(&other);
    }
    stop = true;
    for (std::thread& t : readers) t.join();
    DetachDevice(&dev);
    EXPECT_EQ(insideAfterLeaving, 0) << "a thread was still inside the device after it left the bus";
    EXPECT_EQ(dev.lateEntries.load(), 0u) << "an access reached the device after it left the bus";
    EXPECT_EQ(In(0x310), 0xFF);
  }
}

TEST_F(MachineTest, ControllersPowerOnAsTheBiosLeavesThem) {
  // A set bit masks its line: 0xFC leaves IRQ 0 and 1 open, 0xFF closes the whole second
  // controller.
  EXPECT_EQ(In(0x21), 0xFC);
  EXPECT_EQ(In(0xA1), 0xFF);
  Out(0x21, 0xEF);
  EXPECT_EQ(PicMask(0), 0xEF);
  EXPECT_EQ(In(0x21), 0xEF);
}

// Runs with the flag held, so requests collect in IRR.
template <typename F>
void WithInterruptsOff(F f) {
  // The flag is put back as it was rather than switched on, so this can be used inside another
  // critical section.
  const bool was = DisableInterrupts();
  f();
  RestoreInterrupts(was);
}

TEST_F(MachineTest, RequestsLatchOnRisingEdgesAndReadBackThroughOcw3) {
  Out(0x21, 0x00);
  WithInterruptsOff([] {
    SetIrqLine(5, true);
    EXPECT_EQ(PicRequests(0), 0x20);
    Out(0x20, 0x0A);  // OCW3: read IRR
    EXPECT_EQ(In(0x20), 0x20);
    SetIrqLine(5, false);
    EXPECT_EQ(PicRequests(0), 0x20) << "an edge stays latched";
    Out(0x20, 0x0B);  // OCW3: read ISR
    EXPECT_EQ(In(0x20), 0x00);
  });
  ASSERT_TRUE(WaitUntil([] { return PicRequests(0) == 0 && PicInService(0) == 0; }))
      << "delivered to the default handler, which ends it";
  SetIrqLine(5, true);
  ASSERT_TRUE(WaitUntil([] { return PicRequests(0) == 0; }));
  SetIrqLine(5, true);
  EXPECT_EQ(PicRequests(0), 0) << "a level held high is no new edge";
}

TEST_F(MachineTest, HandlersRunWithInterruptsDisabledUntilTheyEndTheInterrupt) {
  static std::atomic<int> runs;
  static std::atomic<bool> sawEnabled;
  static std::atomic<bool> nestedTook;
  runs = 0;
  sawEnabled = false;
  nestedTook = false;
  // IRQ 0 to 7 start at vector 08h, so IRQ 4 is 0Ch. This handler sends no end of interrupt; the
  // test does that itself, to look at the state in between.
  SetVector(0x0C, [] {
    if (InterruptsEnabled()) sawEnabled = true;
    // DisableInterrupts returns the flag as it was, so true here would mean interrupts were on
    // inside the handler. Restoring false keeps them off.
    if (DisableInterrupts()) nestedTook = true;
    RestoreInterrupts(false);
    ++runs;
  });
  Out(0x21, 0xEF);  // IRQ 4 only
  SetIrqLine(4, true);
  ASSERT_TRUE(WaitUntil([] { return runs == 1; }));
  EXPECT_FALSE(sawEnabled);
  EXPECT_FALSE(nestedTook);
  EXPECT_EQ(PicInService(0), 0x10) << "no end of interrupt yet";
  SetIrqLine(4, false);
  SetIrqLine(4, true);
  EXPECT_EQ(PicRequests(0), 0x10) << "latched while in service";
  // The end of interrupt takes IRQ 4 out of service, which lets the latched request through for
  // the second run.
  Out(0x20, 0x20);
  ASSERT_TRUE(WaitUntil([] { return runs == 2; }));
  Out(0x20, 0x20);
  EXPECT_TRUE(WaitUntil([] { return PicInService(0) == 0; }));
}

TEST_F(MachineTest, FixedPriorityWithTheSecondControllerAtIrqTwo) {
  // Each handler records its IRQ and ends its interrupt.
  SetVector(0x0B, [] {
    Record(3);
    Out(0x20, 0x20);
  });
  SetVector(0x0C, [] {
    Record(4);
    Out(0x20, 0x20);
  });
  SetVector(0x0F, [] {
    Record(7);
    Out(0x20, 0x20);
  });
  // IRQ 8 to 15 start at vector 70h, so IRQ 10 is 72h. It reaches the processor through IRQ 2 of
  // the first controller, so both controllers have to be told of the end.
  SetVector(0x72, [] {
    Record(10);
    Out(0xA0, 0x20);
    Out(0x20, 0x20);
  });
  Out(0x21, 0x00);
  Out(0xA1, 0x00);
  // All four requests are waiting before any can be delivered, so the order they are raised in, 7,
  // 4, 10, 3, has no influence.
  WithInterruptsOff([] {
    SetIrqLine(7, true);
    SetIrqLine(4, true);
    SetIrqLine(10, true);
    SetIrqLine(3, true);
  });
  ASSERT_TRUE(WaitUntil([] { return Log().size() == 4; }));
  // IRQ 10 has the priority of IRQ 2, ahead of 3.
  EXPECT_EQ(Log(), (std::vector<int>{10, 3, 4, 7}));
  EXPECT_EQ(PicInService(0), 0);
  EXPECT_EQ(PicInService(1), 0);
}

TEST_F(MachineTest, MaskedRequestsWaitAndTheCascadeGatesTheSecondController) {
  SetVector(0x0B, [] {
    Record(3);
    Out(0x20, 0x20);
  });
  SetVector(0x73, [] {
    Record(11);
    Out(0xA0, 0x20);
    Out(0x20, 0x20);
  });
  Out(0x21, 0xFF);
  SetIrqLine(3, true);
  Out(0xA1, 0x00);
  // Open on the second controller, but bit 2 of the first one's mask still holds it back.
  SetIrqLine(11, true);
  EXPECT_FALSE(IrqInProgress(3)) << "masked: nobody is coming";
  Out(0x21, 0xF7);  // IRQ 3 on, the cascade still off
  ASSERT_TRUE(WaitUntil([] { return Log().size() == 1; }));
  EXPECT_EQ(Log()[0], 3);
  EXPECT_FALSE(IrqInProgress(11));
  Out(0x21, 0xF3);  // and IRQ 2
  ASSERT_TRUE(WaitUntil([] { return Log().size() == 2; }));
  EXPECT_EQ(Log()[1], 11);
}

TEST_F(MachineTest, InitialisationSequenceMovesTheVectors) {
  // Once ICW2 has set the base to 50h, IRQ 4 arrives at 54h.
  SetVector(0x50 + 4, [] {
    Record(4);
    Out(0x20, 0x20);
  });
  // The order is fixed: after ICW1 the next three writes to the data port are taken as ICW2, ICW3
  // and ICW4, and writes after those set the mask.
  Out(0x20, 0x11);  // ICW1: cascade, ICW4 follows
  Out(0x21, 0x50);  // ICW2: vectors 50h-57h
  Out(0x21, 0x04);  // ICW3: slave on IR2
  Out(0x21, 0x01);  // ICW4: 8086 mode
  EXPECT_EQ(In(0x21), 0x00) << "mask cleared by ICW1";
  Out(0x21, 0xEF);
  SetIrqLine(4, true);
  ASSERT_TRUE(WaitUntil([] { return Log().size() == 1; }));
  EXPECT_EQ(In(0x21), 0xEF) << "data port is the mask again";
}

TEST_F(MachineTest, NestedCriticalSectionsKeepTheFlagUntilTheOuterOneEnds) {
  EXPECT_TRUE(InterruptsEnabled());
  const bool outer = DisableInterrupts();
  EXPECT_TRUE(outer);
  const bool inner = DisableInterrupts();
  EXPECT_FALSE(inner);
  SetVector(0x0C, [] {
    Record(4);
    Out(0x20, 0x20);
  });
  Out(0x21, 0xEF);
  SetIrqLine(4, true);
  // inner is false, so this leaves the flag off; switching it on here would deliver IRQ 4 inside
  // the outer section.
  RestoreInterrupts(inner);
  EXPECT_FALSE(InterruptsEnabled());
  EXPECT_TRUE(Log().empty());
  RestoreInterrupts(outer);
  EXPECT_TRUE(InterruptsEnabled());
  EXPECT_TRUE(WaitUntil([] { return Log().size() == 1; }));
}

}  // namespace
