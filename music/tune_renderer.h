// The sound card as a sample source: libadplug's HSC player driving its OPL2
// emulator, stepped at the player's refresh on a timeline counted in output
// samples, with the kit's fade applied to what the chip produces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class ChscPlayer;
class Copl;

namespace music {

class TuneRenderer {
 public:
  static constexpr int kSampleRate = 44100;

  TuneRenderer();
  ~TuneRenderer();
  TuneRenderer(const TuneRenderer&) = delete;
  TuneRenderer& operator=(const TuneRenderer&) = delete;

  // Hands the player a module image (already checked); false when the
  // player refuses it. The image is read here and not kept.
  bool Load(const uint8_t* data, size_t size);

  // Plays the loaded tune from its start at full volume, one player step
  // per 1/refresh second, with samplesPerSecond output samples to a second
  // of the machine's time.
  void Start(double samplesPerSecond);
  // The volume falls to silence over fadeSamples output samples; a fade
  // already under way keeps its course.
  void Fade(int64_t fadeSamples);
  // The chip is reset: silent from the next sample on.
  void Stop();

  // True while the output can be other than silence.
  bool Sounding() const { return sounding_; }
  // True once the song has come to its end and begun again since Start: what
  // was rendered until then is one whole pass of it.
  bool SongEnded() const { return songEnded_; }

  // The next n samples (mono, 16-bit); silence when not sounding.
  void Render(int16_t* out, size_t n);

 private:
  void RenderChip(int16_t* out, size_t n);
  void ApplyFade(int16_t* out, size_t n);

  std::unique_ptr<Copl> chip_;
  std::unique_ptr<ChscPlayer> player_;
  bool loaded_ = false;
  bool sounding_ = false;
  bool songEnded_ = false;
  double stepSamples_ = 0;
  double untilStep_ = 0;    // samples left before the player's next step
  int64_t fadeLength_ = 0;  // 0: no fade under way
  int64_t fadeDone_ = 0;
};

// The fade's volume after a share x (0 to 1) of its length: falls smoothly
// and steadily from 1 to exactly 0.
float FadeGain(double x);

}  // namespace music
