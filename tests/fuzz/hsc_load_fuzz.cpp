// An HSC-Tracker file of any content, loaded the way the pager loads an
// operator's tune (from a DOS path, into the DOS heap), and, when the kit
// takes it, played for a few seconds of the song on the emulated sound
// card. The kit must take exactly the files its check passes, and the
// player must take and play every file the kit took.
#include <cstdint>
#include <string>
#include <vector>

#include "music/hsc_module.h"
#include "music/music.h"
#include "music/tune_renderer.h"
#include "platform/dos/dos.h"
#include "tests/fuzz/fuzz_door.h"

namespace {

constexpr size_t kHeap = 600000;
// A low output rate: each player step is a few samples, so a few seconds
// of the song (every row of a pattern and more) cost little.
constexpr double kSamplesPerSecond = 2000;
constexpr size_t kSamples = 8000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PowerOnOnce();
  static bool initialised = false;
  if (!initialised) {
    MusicInit();  // VIREO_AUDIO=none: no sound output, no player thread
    initialised = true;
  }
  if (size > hsc::kMaxModuleBytes + hsc::kPatternBytes) return 0;
  // A tune stays loaded until the program ends; a fresh heap per input
  // keeps the room the same for every file.
  pc::dos::ResetHeap(kHeap);
  fuzz::WriteHostFile(fuzz::BbsRoot() + "/TUNE.HSC", std::string(reinterpret_cast<const char*>(data), size));

  const bool loaded = TuneLoad("C:\\TUNE.HSC");
  const bool passes = hsc::Check(data, size).empty();
  FUZZ_CHECK(loaded == passes);
  FUZZ_CHECK(loaded == TuneLoadFailure().empty());
  if (!loaded) return 0;

  music::TuneRenderer renderer;
  FUZZ_CHECK(renderer.Load(data, size));
  renderer.Start(kSamplesPerSecond);
  std::vector<int16_t> out(kSamples);
  renderer.Render(out.data(), out.size());
  renderer.Fade(static_cast<int64_t>(kSamples / 4));
  renderer.Render(out.data(), out.size());
  FUZZ_CHECK(!renderer.Sounding());
  return 0;
}
