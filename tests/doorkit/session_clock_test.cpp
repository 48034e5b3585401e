// The door's clocks on the manual clock: time left, the two-minute warning,
// the inactivity limit, the once-a-second refresh, and midnight.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/capture.h"
#include "doorkit/door_session.h"
#include "doorkit/status.h"
#include "platform/clock/clock.h"
#include "serial/tick_timer.h"
#include "tests/doorkit/door_session_fixture.h"

namespace door_session_test {
namespace {

const std::string kWarning = "\r\nWarning only 2 minutes left!!!\r\n\n";

TEST(SecondsSince, CountsWholeSecondsOfTicksAcrossMidnight) {
  struct Case {
    uint32_t start;
    int64_t ticks;
    int32_t seconds;
  };
  const uint32_t lastTick = TicksPerDay - 1;
  const std::vector<Case> cases{{1000, 0, 0},     {1000, 18, 0},         {1000, 19, 1},
                                {1000, 36, 1},    {1000, 37, 2},         {1000, 8736, 480},
                                {lastTick, 1, 0}, {lastTick - 9, 19, 1}, {lastTick - 100, 1820, 100}};
  for (const Case& c : cases) {
    pc::clock::UseManualClock(c.start);
    pc::clock::AdvanceTicks(c.ticks);
    EXPECT_EQ(SecondsSince(c.start), c.seconds) << c.start << " + " << c.ticks;
  }
  pc::clock::UseRealClock();
}

class DoorClockTest : public SessionTest {
 protected:
  void StartSession(int32_t allowance) {
    PutInt32(door_, kDiTimeAllowance, allowance);
    door_[kDiStatusBarFlag] = 1;
    door_[kDiCaptureFlag] = 1;  // the capture shows what was sent
    WriteNodeFiles();
    ASSERT_EQ(Start(), std::nullopt);
  }

  static std::optional<int> Poll() {
    return HaltCode([] { CheckDoorClocks(); });
  }

  // Polls tick by tick until the door ends, at most limit ticks.
  static std::optional<int> RunUntilTheEnd(int64_t limit, bool typing) {
    for (int64_t t = 0; t < limit; ++t)
      if (auto code = Run(1, typing)) return code;
    return std::nullopt;
  }

  // Moves the clock on by ticks in small steps, polling after each as the
  // door's input loops do; with a caller who types, every step is a key.
  static std::optional<int> Run(int64_t ticks, bool typing) {
    for (int64_t done = 0; done < ticks;) {
      int64_t step = std::min<int64_t>(50, ticks - done);
      pc::clock::AdvanceTicks(step);
      done += step;
      if (typing) DoorSession.LastKeyTicks = TickCount();
      if (auto code = Poll()) return code;
    }
    return std::nullopt;
  }

  // What was sent to the caller so far; capture goes on afterwards.
  std::string Sent() {
    CloseCapture();
    std::string s = ReadFile(CapturePath());
    OpenCapture();
    return s;
  }

  int32_t TimeWrittenBack() {
    return RecordInt32(reinterpret_cast<const uint8_t*>(ReadFile(DoorPath()).data()), kDiTimeAllowance);
  }
};

TEST_F(DoorClockTest, BarShowsTenMinutesUntilTheFirstSecondHasPassed) {
  StartSession(600);
  EXPECT_EQ(ColourText(1, 43, 8), "Left: 10");
  pc::clock::AdvanceTicks(18);
  ASSERT_EQ(Poll(), std::nullopt);
  EXPECT_EQ(ColourText(1, 43, 8), "Left: 10");
  pc::clock::AdvanceTicks(1);
  ASSERT_EQ(Poll(), std::nullopt);
  EXPECT_EQ(ColourText(1, 43, 8), "Left: 9 ");
  EXPECT_EQ(DoorSession.LastStatusTicks, TickCount());
}

TEST_F(DoorClockTest, RefreshRestartsItsSecondWithoutTheBar) {
  StartSession(600);
  HideStatusBar();
  pc::clock::AdvanceTicks(19);
  ASSERT_EQ(Poll(), std::nullopt);
  EXPECT_EQ(DoorSession.LastStatusTicks, TickCount());
  EXPECT_EQ(ColourText(1, 43, 8), "        ");
}

TEST_F(DoorClockTest, WarningComesOnceAndAgainAfterMoreTime) {
  StartSession(600);
  ASSERT_EQ(Run(8735, true), std::nullopt);  // 479 seconds
  EXPECT_EQ(Sent(), "");
  EXPECT_FALSE(DoorSession.TimeWarned);

  ASSERT_EQ(Run(1, true), std::nullopt);  // 480 seconds: 120 left
  EXPECT_TRUE(DoorSession.TimeWarned);
  EXPECT_EQ(Sent(), kWarning);
  ASSERT_EQ(Run(900, true), std::nullopt);
  EXPECT_EQ(Sent(), kWarning);

  AdjustTime(300);  // about 370 seconds left
  ASSERT_EQ(Poll(), std::nullopt);
  EXPECT_FALSE(DoorSession.TimeWarned);
  EXPECT_EQ(Sent(), kWarning);

  ASSERT_EQ(Run(4559, true), std::nullopt);  // 779 seconds: 121 left
  EXPECT_FALSE(DoorSession.TimeWarned);
  ASSERT_EQ(Run(1, true), std::nullopt);  // 120 left again
  EXPECT_TRUE(DoorSession.TimeWarned);
  EXPECT_EQ(Sent(), kWarning + kWarning);
}

TEST_F(DoorClockTest, DoorEndsAtTheFirstPollAfterTheWholeAllowance) {
  StartSession(600);
  ASSERT_EQ(Run(10919, true), std::nullopt);  // 599 seconds
  EXPECT_EQ(TimeLeft(), 1);
  EXPECT_EQ(Run(1, true), 0);
  EXPECT_EQ(TimeWrittenBack(), 0);
  EXPECT_EQ(ReadFile(CapturePath()), kWarning);  // closed by the door exit
}

TEST_F(DoorClockTest, NoAllowanceEndsTheDoorAtTheFirstPoll) {
  StartSession(0);
  EXPECT_EQ(Poll(), 0);
  EXPECT_EQ(TimeWrittenBack(), 0);
}

TEST_F(DoorClockTest, InactivityEndsTheDoorAfterFiveMinutes) {
  StartSession(3600);
  ASSERT_EQ(Run(3640, false), std::nullopt);  // 200 seconds without a key
  DoorSession.LastKeyTicks = TickCount();     // a key
  ASSERT_EQ(Run(5459, false), std::nullopt);  // 299 seconds since it
  EXPECT_EQ(Run(1, false), 0);
  EXPECT_EQ(TimeWrittenBack(), 3600 - 500);
}

// Midnight costs the BIOS count a fraction of a tick, so the checks keep
// clear of exact second boundaries.
TEST_F(DoorClockTest, SessionAcrossMidnightKeepsCountingDown) {
  pc::clock::UseManualClock(TicksAt(23, 59, 0));
  StartSession(600);
  ASSERT_EQ(Run(2200, true), std::nullopt);  // two minutes: midnight is behind
  ASSERT_LT(TickCount(), 2000u);
  EXPECT_EQ(TimeLeft(), 480);
  EXPECT_EQ(ColourText(1, 43, 8), "Left: 8 ");  // the refresh goes on
  ASSERT_EQ(Run(8700 - 2200, true), std::nullopt);
  EXPECT_EQ(Sent(), "");
  ASSERT_EQ(Run(100, true), std::nullopt);
  EXPECT_EQ(Sent(), kWarning);
  ASSERT_EQ(Run(10900 - 8800, true), std::nullopt);
  EXPECT_EQ(RunUntilTheEnd(40, true), 0);
  EXPECT_EQ(TimeWrittenBack(), 0);
}

TEST_F(DoorClockTest, InactivityAcrossMidnightStillEndsTheDoor) {
  pc::clock::UseManualClock(TicksAt(23, 58, 0));
  StartSession(3600);
  ASSERT_EQ(Run(5400, false), std::nullopt);
  EXPECT_EQ(RunUntilTheEnd(100, false), 0);
  EXPECT_EQ(TimeWrittenBack(), 3300);
}

}  // namespace
}  // namespace door_session_test
