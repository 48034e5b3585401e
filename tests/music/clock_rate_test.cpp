// The kit on the real clock run faster (VIREO_CLOCK_RATE is read once per
// process, so this runs in a child: this test program started again with
// VIREO_MUSIC_CHILD set, which plays the scenario before any test runs).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "music/music.h"
#include "platform/clock/clock.h"
#include "tests/music/support.h"
#include "tests/support/process.h"

namespace {

using namespace test_support;

// The machine times (microseconds) the child saw around its calls.
struct Report {
  int64_t beforeInit, afterInit, afterStop1, beforeStart2, beforeFade, afterStop2, beforeEnd, afterEnd;
};

// Played, stopped, played again, stopped in the middle of its fade: one
// second of machine time for each (a twentieth of that on the host).
void PlayScenario(const char* reportPath) {
  namespace clk = pc::clock;
  Report r;
  r.beforeInit = clk::MachineMicros();
  MusicInit();
  r.afterInit = clk::MachineMicros();
  if (!TuneLoad("C:\\TUNE1.HSC")) _exit(3);
  TuneStart(0, 0);
  clk::DelayMs(1000);
  TuneStop();
  r.afterStop1 = clk::MachineMicros();
  // Sample 0 lies somewhere inside MusicInit, so the quiet stretch the test
  // can be sure of is this wait less MusicInit's length; on a loaded host
  // that is tens of milliseconds, most of a second at this rate. Waiting it
  // out as well keeps a full second sure to be quiet.
  clk::DelayMs(1000 + static_cast<uint32_t>((r.afterInit - r.beforeInit + 999) / 1000));
  r.beforeStart2 = clk::MachineMicros();
  TuneStart(0, 0);
  clk::DelayMs(1000);
  r.beforeFade = clk::MachineMicros();
  TuneFade();
  clk::DelayMs(1000);
  TuneStop();
  r.afterStop2 = clk::MachineMicros();
  clk::DelayMs(500);
  r.beforeEnd = clk::MachineMicros();
  MusicShutdown();
  r.afterEnd = clk::MachineMicros();
  std::ofstream(reportPath) << r.beforeInit << ' ' << r.afterInit << ' ' << r.afterStop1 << ' ' << r.beforeStart2 << ' '
                            << r.beforeFade << ' ' << r.afterStop2 << ' ' << r.beforeEnd << ' ' << r.afterEnd << '\n';
  _exit(0);
}

const int kChild = [] {
  const char* scenario = std::getenv("VIREO_MUSIC_CHILD");
  if (scenario && std::string(scenario) == "rate") PlayScenario(std::getenv("VIREO_MUSIC_REPORT"));
  return 0;
}();

int64_t Samples(int64_t micros) { return micros * kRate / 1000000; }

TEST(KitOnAFastClock, RecordingFollowsTheMachineClock) {
  TempDir dir;
  fs::copy_file(TunesDir() / "tune1.hsc", fs::path(dir.path()) / "tune1.hsc");
  test_support::ProcessOptions child;
  child.argv = {"/proc/self/exe"};
  child.env = test_support::ProgramEnvironment({"VIREO_MUSIC_CHILD=rate", "VIREO_MUSIC_REPORT=" + (dir / "report"),
                                                "VIREO_CLOCK_RATE=20", "VIREO_AUDIO=wav:" + (dir / "out.wav"),
                                                "VIREO_DRIVE_C=" + dir.path()});
  child.in = child.out = child.err = test_support::Stream::Inherit();
  child.group = test_support::ProcessOptions::Group::kSame;
  test_support::Process kit(std::move(child));
  const int code = kit.Wait(std::chrono::seconds(30));
  ASSERT_NE(code, -1) << "the child did not finish";
  ASSERT_EQ(code, 0) << "child status " << kit.Status();

  Report r;
  std::ifstream(dir / "report") >> r.beforeInit >> r.afterInit >> r.afterStop1 >> r.beforeStart2 >> r.beforeFade >>
      r.afterStop2 >> r.beforeEnd >> r.afterEnd;
  std::vector<int16_t> s = ReadWav(dir / "out.wav");
  // Sample 0 is the machine time of the kit's start, somewhere between the
  // two readings around MusicInit; every request lands on the sample of the
  // machine time it was made at, so each lies between known bounds.
  auto earliest = [&](int64_t t) { return static_cast<size_t>(Samples(t - r.afterInit)); };
  auto latest = [&](int64_t t) { return static_cast<size_t>(Samples(t - r.beforeInit) + 1); };
  EXPECT_GE(s.size(), earliest(r.beforeEnd));
  EXPECT_LE(s.size(), latest(r.afterEnd));
  ASSERT_GT(earliest(r.afterStop1), Sample(0.5)) << "the clock did not run as set";

  EXPECT_GT(Rms(s, Sample(0.05), Sample(0.9)), 300.0) << "first start";
  size_t quietFrom = latest(r.afterStop1), quietTo = earliest(r.beforeStart2);
  ASSERT_LT(quietFrom + Sample(0.5), quietTo);
  EXPECT_GE(FirstSound(s, quietFrom), quietTo) << "sound after the first stop";
  EXPECT_GT(Rms(s, quietTo + Sample(0.1), earliest(r.beforeFade) - quietTo - Sample(0.1)), 300.0) << "second start";
  EXPECT_EQ(FirstSound(s, latest(r.afterStop2)), s.size()) << "sound after the stop in the fade";
}

}  // namespace
