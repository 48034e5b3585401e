// The door takes one received byte from its driver per pass of its key poll,
// so every byte the driver takes must buy the foreground's idle wait a pass:
// otherwise a burst typed ahead is taken a few bytes a tick. That holds on a
// paced line and on one without pacing (whose receiver hands the driver a
// whole burst inside one interrupt), on whichever thread the handler runs.
// Notifications are counted; no time is measured.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/clock/events.h"
#include "tests/uart/far_end.h"
#include "tests/uart/stream_driver.h"

namespace uart_test {
namespace {

// What the door's line input holds: a burst behind it is typed ahead.
constexpr size_t kBurst = 900;

TEST(UartReceiveNews, EveryByteTheDriverTakesBuysTheIdleWaitAPass) {
  struct Case {
    const char* name;
    const char* options;
    // The foreground holds the interrupt flag while the burst arrives, and
    // runs the handler itself as it gives the flag back.
    bool flagHeld;
  };
  const Case cases[] = {
      {"paced, handlers on the worker", ",baud=115200", false},
      {"without pacing, handlers on the worker", ",pace=off", false},
      {"without pacing, handler run as the flag is given back", ",pace=off", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connected c = OverSocketPair(k.options);
    ASSERT_TRUE(c.port.dev && c.far >= 0);
    StreamDriver::Install(c.port, 0, false);
    const uint64_t flagReturns = pc::machine::Deliveries().byFlagReturn;
    const uint64_t generation = pc::events::Generation();
    const std::string burst = StreamBytes(kBurst);
    if (k.flagHeld) {
      const bool wereEnabled = pc::machine::DisableInterrupts();
      WriteAll(c.far, burst.data(), burst.size());
      // The worker reads the burst in one go; the first byte in the
      // receiver means all of it has reached the chip.
      EXPECT_TRUE(WaitUntil([&] { return (c.port.R(kLsr) & kLsrDr) != 0; }));
      pc::machine::RestoreInterrupts(wereEnabled);
      EXPECT_GT(pc::machine::Deliveries().byFlagReturn, flagReturns) << "the handler ran as the flag came back";
    } else {
      WriteAll(c.far, burst.data(), burst.size());
    }
    EXPECT_TRUE(WaitUntil([] { return StreamDriver::received.load() >= kBurst; }));
    StreamDriver::Remove(c.port);
    EXPECT_EQ(StreamDriver::received.load(), kBurst);
    EXPECT_FALSE(StreamDriver::wrong.load()) << "a character changed or was lost";
    EXPECT_GE(pc::events::Generation() - generation, kBurst) << "a pass bought for each byte taken";
    close(c.far);
  }
}

// While the driver sends a stream, the worker's passes only move the
// transmitter on: a wait that sends nothing (the door's key poll while its
// menu goes out) does not wake for them, but does at once for a byte from
// the far end; a wait for the driver's buffer to empty wakes when the driver
// lets the transmitter go idle. The waits' deadline is minutes away, so a
// wait that missed its news would not end within the test's patience.
TEST(UartOutputNews, AWaitHearsOfWhatItWaitsForWhileTheTransmitterRuns) {
  constexpr size_t kStream = 3000;  // most of a second of machine time at 38400
  Connected c = OverSocketPair(",baud=38400");
  ASSERT_TRUE(c.port.dev && c.far >= 0);
  std::thread reader([&] { ReadFor(c.far, kStream); });
  const uint32_t farAway = (pc::clock::BiosTicks() + 10000) % pc::clock::kTicksPerDay;
  auto wakesUntil = [&](bool drainWait, const std::function<bool()>& done) {
    int wakes = 0;
    const auto limit = std::chrono::steady_clock::now() + test_support::kPatience;
    while (!done() && std::chrono::steady_clock::now() < limit) {
      const uint64_t before = pc::events::IdleBlocks();
      if (drainWait) pc::events::WakeByOrDrained(farAway);
      else pc::events::WakeBy(farAway);
      wakes += pc::events::IdleBlocks() != before;
    }
    return done() ? wakes : -1;
  };
  StreamDriver::Install(c.port, kStream, true, 3);
  // Past the start of the stream; then a byte from the far end.
  ASSERT_TRUE(WaitUntil([] { return StreamDriver::sent.load() > 200; }));
  std::thread caller([&] {
    WaitUntil([] { return StreamDriver::sent.load() > kStream / 2; });
    WriteAll(c.far, "\x00", 1);
  });
  const int keyPollWakes = wakesUntil(false, [] { return StreamDriver::received.load() >= 1; });
  caller.join();
  EXPECT_GE(keyPollWakes, 0) << "the byte from the far end never woke the wait";
  EXPECT_LE(keyPollWakes, 3) << "woken by the transmitter";
  EXPECT_LT(StreamDriver::sent.load(), kStream) << "the stream ended first: nothing was shown";
  const int drainWakes = wakesUntil(true, [] { return StreamDriver::sent.load() == kStream; });
  EXPECT_GE(drainWakes, 0) << "the transmitter going idle never woke the wait";
  EXPECT_LE(drainWakes, 3) << "woken by the transmitter";
  StreamDriver::Remove(c.port);
  reader.join();
  close(c.far);
}

}  // namespace
}  // namespace uart_test
