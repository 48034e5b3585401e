// VIREO_AUDIO: where the sound card's output goes.
#pragma once

#include <string>
#include <string_view>

namespace music {

enum class AudioOutput { kHost, kNone, kWav };

struct AudioSetting {
  AudioOutput output = AudioOutput::kHost;
  std::string wavPath;  // host path, for kWav
  std::string warning;  // set when the value was not understood (kHost then)
};

// "auto" or unset: the host's sound output; "none"; "wav:PATH".
AudioSetting ParseAudioSetting(const char* value);

}  // namespace music
