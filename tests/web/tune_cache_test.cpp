// The operator's tune as the browser gets it: one pass of the song, as a
// WAV of its own format, rendered once and again when the file changes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"
#include "tools/vireo-node/hub/web/tune_cache.h"

namespace vnode::hub::web {
namespace {

namespace fs = std::filesystem;

// Reads four bytes, lowest first, as WAV stores its numbers: 22 56 00 00 in hex gives 0x5622,
// which is 22050. The cast to uint8_t keeps a byte above 0x7F from spreading its sign over the
// rest.
uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

const std::string kTune1 = std::string(VIREO_SOURCE_DIR) + "/music/tunes/tune1.hsc";

TEST(TuneCacheTest, ADemoTuneBecomesOnePassOfItsSong) {
  std::string error;
  std::string wav = RenderTuneWav(kTune1, error);
  ASSERT_FALSE(wav.empty()) << error;
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Get32(wav, 24), 22050u);
  // The RIFF size leaves out the eight bytes of its own tag and length, and the data size below
  // leaves out the whole 44-byte header. A player trusts both, so they must match the real length.
  EXPECT_EQ(Get32(wav, 4), wav.size() - 8);
  EXPECT_EQ(Get32(wav, 40), wav.size() - 44);
  // Two bytes a sample at 22050 samples a second: 88200 bytes after the header would be two
  // seconds.
  const double seconds = (wav.size() - 44) / 2.0 / 22050;
  EXPECT_GT(seconds, 2.0);
  EXPECT_LT(seconds, TuneCache::kMaxSeconds + 0.01);
  double sum = 0;
  const size_t samples = (wav.size() - 44) / 2;
  for (size_t i = 44; i + 1 < wav.size(); i += 2) {
    // The low byte comes first. Both are widened as unsigned, and the cast of the joined value to
    // int16_t brings the sign back.
    auto s = static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | static_cast<uint8_t>(wav[i + 1]) << 8);
    sum += static_cast<double>(s) * s;
  }
  // This is the root mean square of the samples; a silent rendering would pass every check above
  // and fail here.
  EXPECT_GT(std::sqrt(sum / static_cast<double>(samples)), 100.0) << "it sounds";
}

TEST(TuneCacheTest, AFileThatIsNoTuneSaysWhy) {
  const fs::path dir = test_support::MakeTempDir("vireo-tune");
  std::ofstream(dir / "bad.hsc") << "not a tune";
  std::string error;
  EXPECT_EQ(RenderTuneWav((dir / "bad.hsc").string(), error), "");
  EXPECT_NE(error.find("bad.hsc"), std::string::npos) << error;
  EXPECT_EQ(RenderTuneWav((dir / "missing.hsc").string(), error), "");
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;

  TuneCache cache;
  // Get returns an entry for a bad file too, with the reason in error and an empty wav.
  auto tune = cache.Get((dir / "bad.hsc").string());
  EXPECT_TRUE(tune->wav.empty());
  EXPECT_FALSE(tune->error.empty());
  fs::remove_all(dir);
}

TEST(TuneCacheTest, KeptUntilTheFileChanges) {
  const fs::path dir = test_support::MakeTempDir("vireo-tune"), tune = dir / "tune.hsc";
  fs::copy_file(kTune1, tune);
  TuneCache cache;
  cache.Prepare(tune.string());
  auto first = cache.Get(tune.string());
  ASSERT_FALSE(first->wav.empty()) << first->error;
  // What is compared is the results of Get themselves, not the bytes of two renderings.
  EXPECT_EQ(cache.Get(tune.string()), first) << "the same rendering";
  fs::copy_file(std::string(VIREO_SOURCE_DIR) + "/music/tunes/tune2.hsc", tune, fs::copy_options::overwrite_existing);
  // The copy may land within the same tick of the file clock as the first one. Five seconds more
  // make the change of time plain.
  fs::last_write_time(tune, fs::last_write_time(tune) + std::chrono::seconds(5));
  auto second = cache.Get(tune.string());
  EXPECT_NE(second, first);
  // A browser that sends the old etag back must not be told that its copy is still good.
  EXPECT_NE(second->etag, first->etag);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vnode::hub::web
