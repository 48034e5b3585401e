// The kit's operations. They touch only the kit's state under its lock and
// queue requests for the player thread, so none of them waits for audio.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "music/audio_setting.h"
#include "music/audio_sink.h"
#include "music/hsc_module.h"
#include "music/music.h"
#include "music/player_thread.h"
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/report.h"
#include "platform/settings/settings.h"

namespace {

// How long the end of the program waits for the sound output to close.
constexpr auto kShutdownGrace = std::chrono::milliseconds(2000);

struct Kit {
  std::mutex mutex;
  bool initialised = false;
  std::unique_ptr<music::PlayerThread> player;  // none with VIREO_AUDIO=none
  const uint8_t* tune = nullptr;                // in the DOS heap, kept to the end
  size_t tuneSize = 0;
  uint64_t tuneId = 0;
  uint64_t loads = 0;
  std::string loadFailure;
};

Kit& K() {
  static Kit k;
  return k;
}

std::unique_ptr<music::AudioSink> SinkFromSetting() {
  // A value the machine's settings do not accept was reported at power-on.
  music::AudioSetting s = music::ParseAudioSetting(pc::settings::Get("VIREO_AUDIO"));
  switch (s.output) {
    case music::AudioOutput::kNone: return nullptr;
    case music::AudioOutput::kWav: {
      std::string error;
      auto sink = music::OpenWavSink(s.wavPath, &error);
      if (!sink) pc::dos::ErrorLine("VIREO_AUDIO: " + error + "; no sound output");
      return sink;
    }
    case music::AudioOutput::kHost: break;
  }
  return music::OpenHostSink();
}

// The door ignores the result of a load, so the reason is kept for whoever
// asks, and goes to the sysop's log.
bool LoadFailed(const Text& path, const std::string& why) {
  std::string text = "tune " + path.str() + " not loaded: " + why;
  pc::dos::ErrorLine("music: " + text);
  std::lock_guard<std::mutex> lk(K().mutex);
  K().loadFailure = text;
  return false;
}

void Post(music::Request::Kind kind) {
  Kit& k = K();
  std::lock_guard<std::mutex> lk(k.mutex);
  if (!k.player) return;
  music::Request r{kind};
  if (kind == music::Request::kStart) {
    if (!k.tune) return;
    r.tune = k.tune;
    r.size = k.tuneSize;
    r.tuneId = k.tuneId;
  }
  k.player->Post(r);
}

}  // namespace

void MusicInit() {
  Kit& k = K();
  {
    std::lock_guard<std::mutex> lk(k.mutex);
    if (k.initialised) return;
    k.initialised = true;
    if (auto sink = SinkFromSetting()) k.player = std::make_unique<music::PlayerThread>(std::move(sink));
  }
  pc::dos::AddExitProc(MusicShutdown);
}

bool TuneLoad(const Text& path) {
  Kit& k = K();
  {
    // Whatever happens below, the tune loaded before is no longer the one.
    std::lock_guard<std::mutex> lk(k.mutex);
    k.tune = nullptr;
    k.tuneSize = 0;
    k.tuneId = 0;
  }
  pc::dos::DosFile f;
  if (int e = pc::dos::Open(f, path.view(), pc::dos::kOpenRead)) return LoadFailed(path, pc::dos::DosErrorText(e));
  uint64_t size = 0;
  if (int e = pc::dos::FileSize(f, size)) {
    pc::dos::Close(f);
    return LoadFailed(path, pc::dos::DosErrorText(e));
  }
  size_t free = pc::dos::MaxAvail();
  void* mem = size <= free ? pc::dos::HeapAlloc(static_cast<size_t>(size)) : nullptr;
  if (!mem) {
    pc::dos::Close(f);
    return LoadFailed(path, "its " + std::to_string(size) + " bytes do not fit in the free heap (" +
                                std::to_string(free) + " bytes)");
  }
  int e = pc::dos::ReadExact(f, mem, static_cast<size_t>(size));
  pc::dos::Close(f);
  std::string why =
      e ? pc::dos::DosErrorText(e) : hsc::Check(static_cast<const uint8_t*>(mem), static_cast<size_t>(size));
  if (!why.empty()) {
    pc::dos::HeapFree(mem, static_cast<size_t>(size));
    return LoadFailed(path, e ? why : "not an HSC-Tracker module: " + why);
  }
  std::lock_guard<std::mutex> lk(k.mutex);
  k.tune = static_cast<const uint8_t*>(mem);
  k.tuneSize = static_cast<size_t>(size);
  k.tuneId = ++k.loads;
  k.loadFailure.clear();
  return true;
}

std::string TuneLoadFailure() {
  std::lock_guard<std::mutex> lk(K().mutex);
  return K().loadFailure;
}

// The two player options exist for the kit's callers; this player has no
// settings they could choose, and the door passes 0 for both.
void TuneStart(uint8_t, uint8_t) { Post(music::Request::kStart); }

void TuneFade() { Post(music::Request::kFade); }

void TuneStop() { Post(music::Request::kStop); }

void MusicShutdown() {
  std::unique_ptr<music::PlayerThread> player;
  {
    std::lock_guard<std::mutex> lk(K().mutex);
    K().initialised = false;
    player = std::move(K().player);
  }
  // A thread that cannot end in time keeps its state: it is left running.
  if (player && !player->Finish(kShutdownGrace)) (void)player.release();
}
