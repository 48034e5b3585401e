#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "serial/tick_timer.h"

namespace {

class TickTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { InitTickTimer(); }
  void TearDown() override { pc::clock::UseRealClock(); }
};

TEST_F(TickTimerTest, DurationIsCappedAtOneDay) {
  pc::clock::UseManualClock(1000);
  TickTimer t;
  StartTimer(t, 2000000);
  EXPECT_EQ(t.Start, 1000);
  EXPECT_EQ(t.Expire, 1000 + 1573040);
  StartTimer(t, -5);
  EXPECT_EQ(t.Expire, 995);
}

// A timer for n ticks runs out at the (n + 1)-th tick boundary after its
// start, whichever side of midnight that falls.
TEST_F(TickTimerTest, RunsOutAtTheRightTickAcrossMidnight) {
  struct Case {
    uint32_t start;
    int32_t ticks;
    uint32_t lastNotExpired;
    uint32_t firstExpired;
  };
  const Case cases[] = {
      {1000, 0, 1000, 1001},    {1000, 18, 1018, 1019}, {1572000, 2000, 960, 961},  // Expire 1574000, past midnight
      {1573039, 0, 1573039, 0},                          // the next boundary is midnight itself
      {1573039, 1, 0, 1},       {100, 1573038, 98, 99},  // the longest duration that ever runs out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "start " << c.start << " ticks " << c.ticks);
    pc::clock::UseManualClock(c.start);
    TickTimer t;
    StartTimer(t, c.ticks);
    EXPECT_FALSE(TimerExpired(t)) << "at once";
    pc::clock::SetTicks(c.lastNotExpired);
    EXPECT_FALSE(TimerExpired(t)) << "at " << c.lastNotExpired;
    pc::clock::SetTicks(c.firstExpired);
    EXPECT_TRUE(TimerExpired(t)) << "at " << c.firstExpired;
  }
}

TEST_F(TickTimerTest, NegativeDurationHasRunOutAtOnce) {
  pc::clock::UseManualClock(5000);
  TickTimer t;
  StartTimer(t, -1);
  EXPECT_TRUE(TimerExpired(t));
}

TEST_F(TickTimerTest, FullDayNeverRunsOut) {
  for (int32_t ticks : {1573040, 2000000}) {
    SCOPED_TRACE(ticks);
    pc::clock::UseManualClock(700000);
    TickTimer t;
    StartTimer(t, ticks);
    for (uint32_t now : {700001u, 1573039u, 0u, 699999u, 700000u, 700001u}) {
      pc::clock::SetTicks(now);
      EXPECT_FALSE(TimerExpired(t)) << "at " << now;
    }
  }
}

}  // namespace
