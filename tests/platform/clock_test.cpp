/*
 * Checks the platform's clock and its event signals. The first two tests start this program again
 * as a child with clock settings in its environment, and judge the report file it leaves. The
 * other clock tests stay in this process, where they parse times of day or step a manual clock by
 * exact amounts. The event tests use threads to check whose calls run the poll hook and what wakes
 * a waiter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/clock/events.h"
#include "tests/platform/test_support.h"

namespace {

using namespace test_support;
namespace clk = pc::clock;

// Pairs up the words of the report, as in "wraps 1", so no value may hold a blank. A name the
// child never wrote reads as an empty string, on which std::stoul throws and so fails the test.
std::map<std::string, std::string> Report(const std::string& path) {
  std::map<std::string, std::string> out;
  std::stringstream ss(ReadFile(path));
  for (std::string k, v; ss >> k >> v;) out[k] = v;
  return out;
}

TEST(Clock, StartJustBeforeMidnightWrapsToZeroOnce) {
  TempDir dir;
  Child c =
      SpawnSelf("clock", {"VIREO_CLOCK_START=23:59:58", "VIREO_CLOCK_RATE=50", "VTEST_REPORT=" + (dir / "report")});
  int status;
  ASSERT_TRUE(WaitChild(c, status));
  ASSERT_EQ(ExitCodeOf(status), 0);
  auto r = Report(dir / "report");
  // 23:59:58 is tick 1573003 (86398 s x 18.2065 ticks/s).
  EXPECT_GE(std::stoul(r["first"]), 1573003u);
  EXPECT_LT(std::stoul(r["first"]), 1573010u);
  // The child polls as fast as it can; on a loaded machine it may miss a few
  // ticks on either side of midnight, never the roll-over itself.
  EXPECT_GE(std::stoul(r["before"]), clk::kTicksPerDay - 30);
  EXPECT_LE(std::stoul(r["after"]), 30u);
  EXPECT_LE(std::stoul(r["highest"]), clk::kTicksPerDay - 1);
  EXPECT_GE(std::stoul(r["highest"]), clk::kTicksPerDay - 30);
  EXPECT_EQ(r["wraps"], "1");
}

TEST(Clock, RateRunsTheMachineFaster) {
  TempDir dir;
  Child c = SpawnSelf("clockrate", {"VIREO_CLOCK_RATE=50", "VTEST_REPORT=" + (dir / "report")});
  int status;
  ASSERT_TRUE(WaitChild(c, status));
  ASSERT_EQ(ExitCodeOf(status), 0);
  double rate = std::stod(ReadFile(dir / "report"));
  // The child knows each end of its 20 ms stretch to within 10 microseconds, an error of about
  // 0.1%, well inside the 1% allowed here.
  EXPECT_NEAR(rate, 50.0, 0.5);
}

TEST(Clock, ParseTimeOfDay) {
  const std::pair<const char*, int> cases[] = {
      {"00:00:00", 0},  {"12:34:56", 45296}, {"23:59:59", 86399}, {"24:00:00", -1},
      {"12:60:00", -1}, {"12:00", -1},       {"12:00:00x", -1},   {"", -1},
      {"-1:00:00", -1},
  };
  for (auto [text, secs] : cases) EXPECT_EQ(clk::ParseTimeOfDay(text), secs) << text;
  EXPECT_EQ(clk::ParseTimeOfDay(nullptr), -1);
}

class ManualClock : public ::testing::Test {
 protected:
  // The choice of clock outlasts a test, so later tests in this process would find it standing
  // still.
  void TearDown() override { clk::UseRealClock(); }
};

TEST_F(ManualClock, MovesOnlyWhenTold) {
  clk::UseManualClock(1000);
  EXPECT_EQ(clk::BiosTicks(), 1000u);
  EXPECT_EQ(clk::BiosTicks(), 1000u);
  clk::AdvanceTicks(18);
  EXPECT_EQ(clk::BiosTicks(), 1018u);
  clk::AdvanceMicros(54924);  // one microsecond short of the next tick
  EXPECT_EQ(clk::BiosTicks(), 1018u);
  clk::AdvanceMicros(1);
  EXPECT_EQ(clk::BiosTicks(), 1019u);
  // A delay moves the clock itself and returns at once.
  clk::DelayMs(1000);
  // 1000 ms holds 18 whole ticks of about 54925 microseconds (988650), so 1019 becomes 1037, and
  // the rest falls short of another tick.
  EXPECT_EQ(clk::BiosTicks(), 1037u);
}

TEST_F(ManualClock, MidnightRollOver) {
  clk::UseManualClock(0);
  clk::SetTicks(clk::kTicksPerDay - 1);
  EXPECT_EQ(clk::BiosTicks(), clk::kTicksPerDay - 1);
  int64_t before = clk::MachineMicros();
  clk::AdvanceTicks(1);
  EXPECT_EQ(clk::BiosTicks(), 0u);
  EXPECT_GT(clk::MachineMicros(), before);  // machine time goes on across days
  clk::AdvanceTicks(5);
  EXPECT_EQ(clk::BiosTicks(), 5u);
}

TEST(Events, ForegroundPollHookRunsOnTheForegroundOnly) {
  static std::atomic<int> calls{0};
  calls = 0;
  pc::events::SetForegroundPollHook([] { ++calls; });
  std::thread other([] {
    clk::BiosTicks();
    pc::events::ForegroundPoll();
  });
  other.join();
  EXPECT_EQ(calls.load(), 0);
  std::thread fg([] {
    pc::events::MarkForeground();
    clk::BiosTicks();
    pc::events::ForegroundPoll();
  });
  fg.join();
  pc::events::SetForegroundPollHook(nullptr);
  // Reading the ticks polls too, so the marked thread runs the hook twice: once in BiosTicks and
  // once in ForegroundPoll.
  EXPECT_EQ(calls.load(), 2);
}

TEST(Events, WaitForChangeReturnsOnNotify) {
  // Read before the thread starts: a generation taken after the notification would already be the
  // new one, and the wait would last until its deadline.
  uint64_t gen = pc::events::Generation();
  std::thread t([] { pc::events::Notify(); });
  // Bounded by the deadline even if the notification were lost.
  pc::events::WaitForChange(gen, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  t.join();
  EXPECT_NE(pc::events::Generation(), gen);
}

}  // namespace
