// The page is heard: the chosen operator's tune plays on the sysop's sound
// output (recorded to a WAV file here) while the caller's screen counts
// down, and fades to silence when the page ends. An operator without a tune
// pages in silence.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/e2e/door_run.h"

namespace e2e {
namespace {

struct Wav {
  int rate = 0;
  std::vector<int16_t> samples;
};

Wav ReadWav(const std::string& bytes) {
  Wav w;
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return w;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return v;
  };
  w.rate = static_cast<int>(u32(24));
  for (size_t at = 44; at + 1 < bytes.size(); at += 2)
    w.samples.push_back(
        static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8)));
  return w;
}

// Root mean square of the samples from second a to second b.
double Loudness(const Wav& w, double a, double b) {
  size_t from = static_cast<size_t>(a * w.rate), to = std::min(w.samples.size(), static_cast<size_t>(b * w.rate));
  if (from >= to) return 0;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(w.samples[i]) * w.samples[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(PageTune, PlaysWhileTheCountdownRunsThenFades) {
  for (bool withTune : {true, false}) {
    SCOPED_TRACE(withTune ? "operator 1 has a tune" : "operator 1's tune is missing");
    DoorRunSetup setup;
    setup.clockRate = 5;
    setup.pageIni = PageIni("secret", "4", "3");
    DoorRun s(setup);
    const std::string wav = s.node.Path("../page.wav");
    s.given.env = {"VIREO_AUDIO=wav:" + wav};
    if (withTune) s.node.WriteFile("TUNES/OP1.HSC", ReadFileOf(std::string(E2E_SOURCE_DIR) + "/music/tunes/tune1.hsc"));
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.AtMenu());
    s.Type("1");
    ASSERT_TRUE(s.Shows("Password"));
    s.Type("secret\r");
    ASSERT_TRUE(s.Shows("Reason"));
    s.Type("a tune please\r");
    ASSERT_EQ(s.End(), 0);
    EXPECT_TRUE(s.ScreensAgree());
    EXPECT_TRUE(DoorInfoWrittenBack(s.node, {{760, 1}}, 3500, 3600));

    // Four seconds of page, then a fade of two: the recording holds at
    // least that much machine time, loud while the page counts down.
    Wav w = ReadWav(ReadFileOf(wav));
    ASSERT_GT(w.rate, 0) << "no WAV recording";
    double seconds = static_cast<double>(w.samples.size()) / w.rate;
    ASSERT_GT(seconds, 6.0);
    if (withTune) {
      // The recording ends when the door does, right after the stop: the
      // page's last seconds are loud, the fade quieter, the stop silent.
      double page = Loudness(w, seconds - 4, seconds - 2), fade = Loudness(w, seconds - 1, seconds);
      EXPECT_GT(page, 100.0);
      EXPECT_LT(fade, page);
      EXPECT_LT(Loudness(w, seconds - 0.05, seconds), 1.0);
    } else {
      EXPECT_LT(Loudness(w, 0, seconds), 1.0);
      EXPECT_NE(s.door->Stderr().find("OP1.HSC"), std::string::npos) << "the missing tune is not reported";
    }
  }
}

}  // namespace
}  // namespace e2e
