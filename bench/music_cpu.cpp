// CPU used by the music kit's thread: while a tune plays in real time (the
// rendering, the player's steps and the writes to the output), while the
// kit records silence, and the rendering alone run flat out, as a multiple
// of real time. The door's own thread sleeps throughout, so the process's
// CPU time is the kit's.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "music/music.h"
#include "music/tune_renderer.h"
#include "platform/clock/clock.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::string TunePath() {
  const char* dir = std::getenv("VIREO_TUNES");
  return std::string(dir && *dir ? dir : VIREO_SOURCE_DIR "/music/tunes") + "/tune1.hsc";
}

// Runs the kit for `seconds` with or without a tune playing; CPU share.
double KitShare(const std::string& wav, bool playing, double seconds) {
  setenv("VIREO_AUDIO", ("wav:" + wav).c_str(), 1);
  MusicInit();
  if (playing) {
    if (!TuneLoad(TunePath().c_str())) {
      std::fprintf(stderr, "%s\n", TuneLoadFailure().c_str());
      std::exit(1);
    }
    TuneStart(0, 0);
  }
  double cpu0 = CpuSeconds();
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  double cpu = CpuSeconds() - cpu0;
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  TuneStop();
  MusicShutdown();
  return 100.0 * cpu / wall;
}

}  // namespace

int main() {
  pc::clock::Init();
  std::string wav = test_support::TempRoot() + "/music_cpu." + std::to_string(getpid()) + ".wav";
  std::printf("%-40s %8s\n", "music kit thread", "cpu %");
  std::printf("%-40s %8.2f\n", "playing tune1 to a WAV file, 5 s", KitShare(wav, true, 5.0));
  std::printf("%-40s %8.2f\n", "recording silence, 3 s", KitShare(wav, false, 3.0));
  unlink(wav.c_str());

  // The renderer alone: a minute of music as fast as it goes.
  std::string data;
  {
    FILE* f = std::fopen(TunePath().c_str(), "rb");
    if (!f) return 1;
    char buf[65536];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    data.assign(buf, n);
  }
  music::TuneRenderer r;
  if (!r.Load(reinterpret_cast<const uint8_t*>(data.data()), data.size())) return 1;
  r.Start(music::TuneRenderer::kSampleRate);
  std::vector<int16_t> block(4096);
  const size_t total = 60 * music::TuneRenderer::kSampleRate;
  double cpu0 = CpuSeconds();
  for (size_t done = 0; done < total; done += block.size()) r.Render(block.data(), block.size());
  double cpu = CpuSeconds() - cpu0;
  std::printf("%-40s %8.2f s cpu (%.0fx real time)\n", "rendering 60 s of tune1", cpu, 60.0 / cpu);
  return 0;
}
