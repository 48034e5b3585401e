// The operator's tune during a page, heard through a WAV recording of the
// sound output, whose timeline is the machine's clock.
#include <cmath>
#include <cstdlib>
#include <string>

#include "music/music.h"
#include "pager_fixture.h"
#include "wav.h"

namespace pager_test {
namespace {

class TuneTest : public PagerTest {
 protected:
  void SetUp() override {
    PagerTest::SetUp();
    wav_ = root_ / "page.wav";
    door_.Byte(kDiCFlag, 1);
    pageIni_ = PageIni("3", "sesame", "4");
    fs::create_directories(root_ / "TUNES");
  }

  void PutTune() {
    fs::copy_file(fs::path(VIREO_SOURCE_DIR) / "music" / "tunes" / "tune1.hsc", root_ / "TUNES" / "OP1.HSC");
  }

  // A page of four steps without an answer, recorded; then a second more of
  // the machine's time so that the recording shows what follows the stop.
  Recording PageAndRecord() {
    setenv("VIREO_AUDIO", ("wav:" + wav_.string()).c_str(), 1);
    MusicInit();
    Type("1r\r");
    result_ = RunPager(theme1);
    pc::clock::AdvanceTicks(19);
    MusicShutdown();
    unsetenv("VIREO_AUDIO");
    return ReadWav(ReadFile(wav_));
  }

  fs::path wav_;
  std::optional<int> result_;
};

TEST_F(TuneTest, TheTunePlaysThroughTheCountdownThenFadesOutAndStops) {
  PutTune();
  const Recording r = PageAndRecord();
  ASSERT_EQ(result_, std::nullopt);
  EXPECT_EQ(pagingSession.selectedTune, "C:\\TUNES\\OP1.HSC");
  ASSERT_GT(r.rate, 0);
  ASSERT_GE(r.Seconds(), 6.5) << "start, four steps, the fade, a second after";
  // The tune starts with the countdown, when the recording starts too.
  const double playing = r.Level(0.0, 4.0);
  EXPECT_GT(playing, 100.0) << "the tune is heard during the countdown";
  const double fadeStart = r.Level(4.0, 4.4), fadeEnd = r.Level(5.6, 6.0);
  EXPECT_GT(fadeStart, fadeEnd) << "the level falls during the fade";
  EXPECT_LT(fadeEnd, playing / 3);
  EXPECT_EQ(r.Level(6.05, r.Seconds()), 0.0) << "silence after the stop";
}

TEST_F(TuneTest, AMissingTuneChangesNothingButTheSound) {
  PutTune();
  const Recording withTune = PageAndRecord();
  const std::string sentWithTune = Capture();
  const std::string recordWithTune = DoorFile();
  ASSERT_GT(withTune.Level(0.0, 4.0), 0.0);

  TearDown();
  SetUp();  // the same node, without the tune file
  const Recording without = PageAndRecord();
  ASSERT_EQ(result_, std::nullopt);
  EXPECT_EQ(Capture(), sentWithTune);
  EXPECT_EQ(DoorFile(), recordWithTune);
  ASSERT_GT(without.Seconds(), 6.5) << "the same length of time went by";
  EXPECT_LT(std::abs(without.Seconds() - withTune.Seconds()), 0.05);
  EXPECT_EQ(without.Level(0.0, without.Seconds()), 0.0);
}

}  // namespace
}  // namespace pager_test
