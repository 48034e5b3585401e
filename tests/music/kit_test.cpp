// The kit's four operations heard through a WAV recording on the manual
// clock: the test moves machine time, the recording follows it, and every
// request lands on the sample its machine time falls on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "music/music.h"
#include "platform/clock/clock.h"
#include "platform/dos/dos.h"
#include "tests/music/support.h"

namespace {

using namespace test_support;
namespace clk = pc::clock;

constexpr double kClearlyAudible = 300;  // RMS of a 16-bit signal

class Kit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    fs::create_directories(fs::path(dir_.path()) / "tunes");
    for (int k = 1; k <= 3; ++k) {
      std::string name = "tune" + std::to_string(k) + ".hsc";
      fs::copy_file(TunesDir() / name, fs::path(dir_.path()) / "tunes" / name);
    }
    auto chord = HeldChord();
    WriteFile(fs::path(dir_.path()) / "tunes" / "chord.hsc", std::string(chord.begin(), chord.end()));
    setenv("VIREO_DRIVE_C", dir_.path().c_str(), 1);
    setenv("VIREO_AUDIO", ("wav:" + wav()).c_str(), 1);
    pc::dos::ResetHeap(600000);
    pc::dos::ResetExitChain();
    clk::UseManualClock(18 * 3600 * 18);  // early evening
  }

  void TearDown() override {
    MusicShutdown();
    pc::dos::ResetExitChain();
    clk::UseRealClock();
    pc::dos::ResetHeap(600000);
    unsetenv("VIREO_AUDIO");
    unsetenv("VIREO_DRIVE_C");
  }

  std::string wav() const { return dir_ / "out.wav"; }

  void Init() {
    MusicInit();
    elapsed_ = 0;
  }

  // Moves machine time on and waits until the recording has caught up.
  void Advance(double seconds) {
    int64_t us = static_cast<int64_t>(seconds * 1e6);
    clk::AdvanceMicros(us);
    elapsed_ += us;
    uintmax_t want = 44 + 2 * static_cast<uintmax_t>(elapsed_ * kRate / 1000000);
    ASSERT_TRUE(WaitUntil([&] {
      std::error_code ec;
      return fs::file_size(wav(), ec) >= want;
    })) << "the recording did not reach "
        << elapsed_ / 1e6 << " s";
  }

  std::vector<int16_t> Finish() {
    MusicShutdown();
    return ReadWav(wav());
  }

  TempDir dir_;
  int64_t elapsed_ = 0;
};

struct TuneCase {
  const char* path;
  double songSeconds;  // one pass of the song
};

// Each demo tune sounds from its start and is still playing long after one
// pass of its song: the song loops.
TEST_F(Kit, StartedTunePlaysInTheBackgroundAndLoops) {
  const TuneCase tunes[] = {
      {"C:\\TUNES\\TUNE1.HSC", 14.1}, {"C:\\TUNES\\TUNE2.HSC", 21.1}, {"C:/tunes/tune3.hsc", 7.1}};
  for (const TuneCase& t : tunes) {
    SCOPED_TRACE(t.path);
    Init();
    ASSERT_TRUE(TuneLoad(t.path)) << TuneLoadFailure();
    TuneStart(0, 0);
    Advance(1.0);
    Advance(2 * t.songSeconds);
    std::vector<int16_t> s = Finish();
    EXPECT_GT(Rms(s, 0, Sample(1.0)), kClearlyAudible);
    // Sound begins at the start, not a row or two later.
    EXPECT_LT(FirstSound(s, 0), Sample(0.06));
    EXPECT_GT(Rms(s, Sample(t.songSeconds * 2), Sample(1.0)), kClearlyAudible) << "third pass";
  }
}

// With a level that does not move by itself, every 100 ms of the fade is
// quieter than the one before, and two seconds later there is silence.
TEST_F(Kit, FadeFallsSteadilyToSilenceInTwoSeconds) {
  Init();
  ASSERT_TRUE(TuneLoad("C:\\TUNES\\CHORD.HSC")) << TuneLoadFailure();
  TuneStart(0, 0);
  Advance(1.0);
  TuneFade();
  Advance(2.5);
  TuneStop();
  std::vector<int16_t> s = Finish();
  ASSERT_GE(s.size(), Sample(3.5));

  double before = Rms(s, Sample(0.9), kWindow);
  EXPECT_GT(before, kClearlyAudible);
  std::vector<double> level;
  for (size_t w = 0; w < 20; ++w) level.push_back(Rms(s, Sample(1.0) + w * kWindow, kWindow));
  EXPECT_GT(level[0], 0.7 * before) << "the fade starts gently";
  EXPECT_LT(level[0], before);
  for (size_t w = 1; w < level.size(); ++w)
    EXPECT_LE(level[w], level[w - 1]) << "window " << w << " of the fade is louder than the one before";
  EXPECT_LT(level[15], 0.02 * before);
  size_t lastSound = s.size();
  for (size_t i = Sample(1.0); i < s.size(); ++i)
    if (s[i] != 0) lastSound = i;
  EXPECT_GT(lastSound, Sample(2.5)) << "the fade ends too early";
  EXPECT_EQ(FirstSound(s, Sample(3.0)), s.size()) << "sound after the fade's two seconds";
}

// Against a recording of the same tune without a fade, the faded one is
// the same up to the fade and then a steadily smaller share of it: the
// volume falls however loud or quiet the music itself gets.
TEST_F(Kit, FadeScalesTheMusicDownSteadily) {
  for (const char* tune : {"C:\\TUNES\\TUNE1.HSC", "C:\\TUNES\\TUNE2.HSC", "C:\\TUNES\\TUNE3.HSC"}) {
    SCOPED_TRACE(tune);
    std::vector<int16_t> plain, faded;
    for (bool fade : {false, true}) {
      Init();
      ASSERT_TRUE(TuneLoad(tune)) << TuneLoadFailure();
      TuneStart(0, 0);
      Advance(1.5);
      if (fade) TuneFade();
      Advance(2.5);
      (fade ? faded : plain) = Finish();
    }
    ASSERT_GE(plain.size(), Sample(4.0));
    ASSERT_EQ(plain.size(), faded.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + Sample(1.5), faded.begin()));
    double share = 1.0;
    for (size_t w = 0; w < 20; ++w) {
      size_t at = Sample(1.5) + w * kWindow;
      double p = Rms(plain, at, kWindow), f = Rms(faded, at, kWindow);
      EXPECT_LE(f, p + 0.5);
      if (p < 100) continue;  // a rest in the music says nothing about the fade
      EXPECT_LE(f / p, share + 0.01) << "window " << w;
      share = f / p;
    }
    EXPECT_EQ(FirstSound(faded, Sample(3.5)), faded.size());
  }
}

TEST_F(Kit, StopSilencesAtOnceAndTheTuneCanStartAgain) {
  Init();
  ASSERT_TRUE(TuneLoad("C:\\TUNES\\TUNE3.HSC"));
  TuneStart(0, 0);
  Advance(1.0);
  TuneStop();
  Advance(1.0);
  TuneStart(0, 0);
  Advance(1.0);
  std::vector<int16_t> s = Finish();
  ASSERT_GE(s.size(), Sample(3.0));
  EXPECT_GT(Rms(s, Sample(0.99), Sample(0.01)), kClearlyAudible);
  EXPECT_GE(FirstSound(s, Sample(1.0)), Sample(2.0)) << "the stop is not silent from its own sample on";
  EXPECT_GT(Rms(s, Sample(2.0), Sample(1.0)), kClearlyAudible);
}

struct FailCase {
  const char* name;
  const char* path;
  std::function<void(const fs::path& dir)> prepare;
  const char* reason;
};

// A tune that cannot be loaded leaves nothing to play, even when another
// was loaded before it, takes no heap, and the operations after it are
// heard as silence.
TEST_F(Kit, FailedLoadPlaysNothingAndKeepsNoHeap) {
  const FailCase cases[] = {
      {"missing file", "C:\\TUNES\\NOSUCH.HSC", [](const fs::path&) {}, "file not found"},
      {"missing directory", "C:\\NOWHERE\\TUNE1.HSC", [](const fs::path&) {}, "path not found"},
      {"drive without a directory", "Q:\\TUNE1.HSC", [](const fs::path&) {}, "path not found"},
      {"empty name", "", [](const fs::path&) {}, "file not found"},
      {"a directory", "C:\\TUNES", [](const fs::path&) {}, "access denied"},
      {"truncated module", "C:\\TUNES\\CUT.HSC",
       [](const fs::path& d) {
         std::string t = ReadFile(d / "tunes" / "tune1.hsc");
         WriteFile(d / "tunes" / "cut.hsc", t.substr(0, t.size() - 100));
       },
       "truncated"},
      {"text file", "C:\\TUNES\\README.TXT",
       [](const fs::path& d) { WriteFile(d / "tunes" / "readme.txt", "not a tune\r\n"); }, "not an HSC"},
      {"larger than the free heap", "C:\\TUNES\\TUNE1.HSC", [](const fs::path&) { pc::dos::ResetHeap(3000); },
       "free heap"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::dos::ResetHeap(600000);
    Init();
    ASSERT_TRUE(TuneLoad("C:\\TUNES\\TUNE2.HSC"));
    c.prepare(dir_.path());
    size_t freeBefore = pc::dos::MemAvail();
    EXPECT_FALSE(TuneLoad(c.path));
    EXPECT_NE(TuneLoadFailure().find(c.reason), std::string::npos) << TuneLoadFailure();
    EXPECT_EQ(pc::dos::MemAvail(), freeBefore);
    TuneStart(0, 0);
    Advance(1.0);
    TuneFade();
    Advance(1.0);
    TuneStop();
    Advance(0.5);
    std::vector<int16_t> s = Finish();
    EXPECT_GE(s.size(), Sample(2.5));
    EXPECT_EQ(FirstSound(s, 0), s.size()) << "sound from a tune that failed to load";
  }
}

TEST_F(Kit, OperationsWithoutATuneAreSilent) {
  Init();
  TuneFade();
  TuneStop();
  TuneStart(0, 0);
  Advance(1.0);
  TuneFade();
  Advance(2.1);
  TuneStop();
  std::vector<int16_t> s = Finish();
  EXPECT_GE(s.size(), Sample(3.1));
  EXPECT_EQ(FirstSound(s, 0), s.size());
}

// The tune is read into the DOS heap whole and stays there.
TEST_F(Kit, LoadedTuneStaysInTheDosHeap) {
  size_t size = fs::file_size(fs::path(dir_.path()) / "tunes" / "tune1.hsc");
  pc::dos::ResetHeap(size + 64);
  Init();
  ASSERT_TRUE(TuneLoad("C:\\TUNES\\TUNE1.HSC")) << TuneLoadFailure();
  EXPECT_EQ(TuneLoadFailure(), "");
  EXPECT_LE(pc::dos::MemAvail(), 64u);
  TuneStart(0, 0);
  Advance(0.5);
  TuneStop();
  Finish();
  EXPECT_LE(pc::dos::MemAvail(), 64u);
  // A tune the size of the whole free heap still fits.
  pc::dos::ResetHeap((size + 7) / 8 * 8);  // the arena counts in 8-byte units
  EXPECT_TRUE(TuneLoad("C:\\TUNES\\TUNE1.HSC")) << TuneLoadFailure();
}

// However the program ends, the exit chain leaves a complete recording.
TEST_F(Kit, ExitChainCompletesTheRecording) {
  Init();
  ASSERT_TRUE(TuneLoad("C:\\TUNES\\TUNE1.HSC"));
  TuneStart(0, 0);
  Advance(0.5);
  pc::dos::RunExitChain();
  std::vector<int16_t> s = ReadWav(wav());  // checks both lengths against the file
  EXPECT_GE(s.size(), Sample(0.5));
  EXPECT_GT(Rms(s, 0, Sample(0.5)), kClearlyAudible);
  // Nothing is written after the end.
  clk::AdvanceMicros(1000000);
  MusicShutdown();
  EXPECT_EQ(ReadWav(wav()).size(), s.size());
}

TEST_F(Kit, NoneMeansNoRecordingButTunesStillLoad) {
  setenv("VIREO_AUDIO", "none", 1);
  Init();
  EXPECT_TRUE(TuneLoad("C:\\TUNES\\TUNE1.HSC")) << TuneLoadFailure();
  TuneStart(0, 0);
  TuneFade();
  TuneStop();
  MusicShutdown();
  EXPECT_FALSE(fs::exists(wav()));
}

}  // namespace
