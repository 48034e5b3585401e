/*
 * Matches the setting text, case-sensitively, against its accepted forms, starting from a default
 * result of host output.
 */
#include "music/audio_setting.h"

namespace music {

AudioSetting ParseAudioSetting(const char* value) {
  AudioSetting s;
  std::string_view v = value ? value : "";
  if (v.empty() || v == "auto") return s;
  if (v == "none") {
    s.output = AudioOutput::kNone;
    return s;
  }
  // A bare "wav:" has size 4, so it falls through to the warning and kWav always has a path.
  if (v.substr(0, 4) == "wav:" && v.size() > 4) {
    s.output = AudioOutput::kWav;
    s.wavPath = std::string(v.substr(4));
    return s;
  }
  s.warning = "VIREO_AUDIO=" + std::string(v) + " is not auto, none or wav:PATH; using auto";
  return s;
}

}  // namespace music
