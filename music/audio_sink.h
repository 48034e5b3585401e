// Where rendered samples go: the host's sound output or a WAV recording.
// Samples are 16-bit mono at TuneRenderer::kSampleRate. A sink is used by
// the kit's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace music {

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // A live output is paced by the host's sound device and gets samples only
  // while something sounds. A recording follows the machine's clock: one
  // second of machine time is one second of samples, silence included.
  virtual bool Live() const = 0;
  // Appends samples; false when the output failed (error() says why) and
  // takes no more.
  virtual bool Write(const int16_t* samples, size_t n) = 0;
  // Nothing will sound for a while: a live output lets its device go.
  virtual void Idle() {}
  // The end: what was written is made complete and the output closed.
  virtual void Close() = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// A WAV file at a host path, created (or emptied) now. Null with why in
// *error when it cannot be created.
std::unique_ptr<AudioSink> OpenWavSink(const std::string& path, std::string* error);

// The host's sound output through libao's default driver. The device is
// opened when sound begins and released when it ends; a host without a
// sound device gets nothing, silently.
std::unique_ptr<AudioSink> OpenHostSink();

}  // namespace music
