// The devices' invariants stop the program in the build the tests run
// (RelWithDebInfo, which defines NDEBUG), saying which one broke: a fuzz
// or soak run that breaks one fails there and then.
#include <gtest/gtest.h>

#include "platform/machine/pic8259.h"
#include "platform/uart/chip.h"

namespace pc::uart {
namespace {

class DeviceInvariants : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VIREO_INVARIANTS) GTEST_SKIP() << "built with VIREO_INVARIANTS=OFF";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(DeviceInvariants, AFifoTakesNoSeventeenthByteAndGivesNoneWhenEmpty) {
  HoldingFifo<uint8_t> fifo;
  for (size_t i = 0; i < kFifoSize; ++i) fifo.push_back(static_cast<uint8_t>(i));
  EXPECT_DEATH(fifo.push_back(0xFF), "invariant broken: count_ < kFifoSize");
  while (!fifo.empty()) fifo.pop_front();
  EXPECT_DEATH(fifo.pop_front(), "invariant broken: count_ != 0");
  EXPECT_DEATH(static_cast<void>(fifo.front()), "invariant broken: count_ != 0");
}

TEST_F(DeviceInvariants, TheLineMayOnlyTakeFromTheOutboundQueue) {
  UartChip chip(Model::k16550A, false);
  chip.Write(reg::kThr, 'A', 0);
  ASSERT_EQ(chip.Outbound(), "A");
  chip.Outbound().erase(0, 1);
  chip.OutboundDrained(0);  // taking is what the line does
  chip.Outbound() += "B";   // adding is not: the byte has no time of its own
  EXPECT_DEATH(chip.OutboundDrained(0), "invariant broken: outbound_.size\\(\\) <= outboundAt_.size\\(\\)");
}

// The acknowledge cycle takes what the controller presents; anything else
// would set an in-service bit that no EOI of the handler's level clears in
// order.
TEST_F(DeviceInvariants, TheControllerAcknowledgesOnlyTheRequestItPresents) {
  struct Case {
    const char* what;
    uint8_t mask;
    int inService;   // acknowledged first, or -1
    uint8_t raised;  // then these lines rise
    int acknowledge;
  };
  const Case cases[] = {
      {"a line never raised", 0x00, -1, 0x00, 3},
      {"a masked request", 0x08, -1, 0x08, 3},
      {"a request below a level in service", 0x00, 4, 0x40, 6},
      {"the level in service again", 0x00, 4, 0x10, 4},
      {"a lower request than the one presented", 0x00, -1, 0xA0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine::Pic8259 pic(0x08, c.mask);
    if (c.inService >= 0) {
      pic.SetInput(c.inService, true);
      pic.Acknowledge(c.inService);
      pic.SetInput(c.inService, false);
    }
    for (int line = 0; line < 8; ++line) {
      if (c.raised & (1 << line)) pic.SetInput(line, true);
    }
    EXPECT_DEATH(pic.Acknowledge(c.acknowledge), "invariant broken: line == Pending\\(\\)");
  }
}

}  // namespace
}  // namespace pc::uart
