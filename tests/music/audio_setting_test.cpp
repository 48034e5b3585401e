/*
 * Runs ParseAudioSetting over one table of values and checks the output, the path and whether a
 * warning came back. Unset, empty and "auto" all give the host output silently; a value that is
 * not understood gives it too, but with a warning.
 */
#include <gtest/gtest.h>

#include "music/audio_setting.h"

namespace {

using music::AudioOutput;

TEST(AudioSetting, Values) {
  struct Case {
    const char* value;
    AudioOutput output;
    const char* path;
    bool warns;
  };
  // Only the first colon splits the value, so "wav:out:1.wav" keeps "out:1.wav".
  const Case cases[] = {
      {nullptr, AudioOutput::kHost, "", false},
      {"", AudioOutput::kHost, "", false},
      {"auto", AudioOutput::kHost, "", false},
      {"none", AudioOutput::kNone, "", false},
      {"wav:/tmp/page.wav", AudioOutput::kWav, "/tmp/page.wav", false},
      {"wav:out:1.wav", AudioOutput::kWav, "out:1.wav", false},
      {"wav:", AudioOutput::kHost, "", true},
      {"WAV:/tmp/x.wav", AudioOutput::kHost, "", true},
      {"None", AudioOutput::kHost, "", true},
      {"alsa", AudioOutput::kHost, "", true},
  };
  for (const Case& c : cases) {
    music::AudioSetting s = music::ParseAudioSetting(c.value);
    const char* shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(s.output, c.output) << shown;
    EXPECT_EQ(s.wavPath, c.path) << shown;
    EXPECT_EQ(!s.warning.empty(), c.warns) << shown;
  }
}

}  // namespace
