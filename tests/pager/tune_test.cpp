// The operator's tune during a page, heard through a WAV recording of the
// sound output, whose timeline is the machine's clock.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "music/music.h"
#include "pager_fixture.h"

namespace pager_test {
namespace {

struct Recording {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved

  double Seconds() const { return channels ? static_cast<double>(samples.size()) / channels / rate : 0; }

  // Root mean square of the first channel between two times, in seconds.
  double Level(double from, double to) const {
    const size_t a = static_cast<size_t>(from * rate), b = static_cast<size_t>(to * rate);
    double sum = 0;
    size_t n = 0;
    for (size_t i = a; i < b && i * channels < samples.size(); ++i, ++n) {
      const double s = samples[i * channels];
      sum += s * s;
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
  }
};

uint32_t Le(const std::string& d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(d[at + i])) << (8 * i);
  return v;
}

// A 16-bit PCM WAV file, chunk by chunk.
Recording ReadWav(const std::string& d) {
  Recording r;
  if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) return r;
  for (size_t at = 12; at + 8 <= d.size();) {
    const std::string id = d.substr(at, 4);
    const size_t size = Le(d, at + 4, 4);
    const size_t body = at + 8;
    if (id == "fmt " && body + 16 <= d.size()) {
      r.channels = static_cast<int>(Le(d, body + 2, 2));
      r.rate = static_cast<int>(Le(d, body + 4, 4));
      if (Le(d, body + 14, 2) != 16) return Recording{};
    } else if (id == "data") {
      const size_t n = std::min(size, d.size() - body) / 2;
      for (size_t i = 0; i < n; ++i) r.samples.push_back(static_cast<int16_t>(Le(d, body + 2 * i, 2)));
    }
    at = body + size + (size & 1);
  }
  return r;
}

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
    result_ = RunPager(Theme1);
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
  EXPECT_EQ(selectedTune, "C:\\TUNES\\OP1.HSC");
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
