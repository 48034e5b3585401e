// The renderer tells when the song has come round to its start again, so
// that one whole pass of it can be cut out (the web console's tune).
#include <gtest/gtest.h>

#include "music/tune_renderer.h"
#include "tests/music/support.h"

namespace {

using namespace test_support;

TEST(SongEndTest, SaidOnceTheOnePatternHasPlayedThrough) {
  // One pattern of 64 rows at two ticks a row: 128 steps of 1/18.2 s.
  std::vector<uint8_t> image = HeldChord();
  image[hsc::kHeaderBytes + 2 * 8 + 1] = hsc::kEffectSpeed + 1;  // row 0, channel 8: two ticks a row
  const double pass = 128 / hsc::kTicksPerSecond;
  music::TuneRenderer r;
  ASSERT_TRUE(r.Load(image.data(), image.size()));
  r.Start(kRate);
  std::vector<int16_t> block(256);
  size_t rendered = 0;
  while (!r.SongEnded() && rendered < Sample(pass + 2)) {
    r.Render(block.data(), block.size());
    rendered += block.size();
  }
  ASSERT_TRUE(r.SongEnded());
  EXPECT_NEAR(static_cast<double>(rendered) / kRate, pass, 0.08);
  r.Start(kRate);
  EXPECT_FALSE(r.SongEnded()) << "a new start plays the song anew";
}

}  // namespace
