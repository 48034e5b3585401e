// The player reads a module only through a file provider, so the image in
// memory is offered to it as a one-file provider over a byte stream.
#include "music/tune_renderer.h"

#include <adplug/emuopl.h>
#include <adplug/fprovide.h>
#include <adplug/hsc.h>
#include <binstr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace music {
namespace {

// The player also insists on the file name's extension.
constexpr const char* kImageName = "tune.hsc";

class MemoryProvider : public CFileProvider {
 public:
  MemoryProvider(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  binistream* open(std::string) const override {
    // The stream only reads, whatever its constructor's pointer type says.
    return new binisstream(const_cast<uint8_t*>(data_), size_);
  }
  void close(binistream* f) const override { delete f; }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

float FadeGain(double x) {
  if (x <= 0) return 1.0f;
  if (x >= 1) return 0.0f;
  // Cubic: about 1.3 dB down after the first twentieth, 18 dB at half way,
  // 60 dB at nine tenths; it sounds like a steady fade and lands on zero.
  double r = 1.0 - x;
  return static_cast<float>(r * r * r);
}

TuneRenderer::TuneRenderer() : chip_(std::make_unique<CEmuopl>(kSampleRate, true, false)) { chip_->init(); }

TuneRenderer::~TuneRenderer() = default;

bool TuneRenderer::Load(const uint8_t* data, size_t size) {
  sounding_ = false;
  fadeLength_ = 0;
  auto player = std::make_unique<ChscPlayer>(chip_.get());
  MemoryProvider provider(data, size);
  loaded_ = player->load(kImageName, provider);
  player_ = loaded_ ? std::move(player) : nullptr;
  chip_->init();
  return loaded_;
}

void TuneRenderer::Start(double samplesPerSecond) {
  if (!loaded_) return;
  player_->rewind(0);
  stepSamples_ = std::max(1.0, samplesPerSecond / player_->getrefresh());
  untilStep_ = 0;
  fadeLength_ = 0;
  fadeDone_ = 0;
  sounding_ = true;
  songEnded_ = false;
}

void TuneRenderer::Fade(int64_t fadeSamples) {
  if (!sounding_ || fadeLength_ > 0) return;
  if (fadeSamples <= 0) {
    Stop();
    return;
  }
  fadeLength_ = fadeSamples;
  fadeDone_ = 0;
}

void TuneRenderer::Stop() {
  sounding_ = false;
  fadeLength_ = 0;
  chip_->init();
}

void TuneRenderer::Render(int16_t* out, size_t n) {
  if (!sounding_) {
    std::memset(out, 0, n * sizeof *out);
    return;
  }
  RenderChip(out, n);
  if (fadeLength_ > 0) ApplyFade(out, n);
}

void TuneRenderer::RenderChip(int16_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (untilStep_ <= 0) {
      if (!player_->update()) songEnded_ = true;  // the player has looped by then
      untilStep_ += stepSamples_;
    }
    size_t chunk = std::min(n - done, static_cast<size_t>(std::ceil(untilStep_)));
    chip_->update(out + done, static_cast<int>(chunk));
    untilStep_ -= static_cast<double>(chunk);
    done += chunk;
  }
}

void TuneRenderer::ApplyFade(int16_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (fadeDone_ >= fadeLength_) {
      std::memset(out + i, 0, (n - i) * sizeof *out);
      Stop();
      return;
    }
    float g = FadeGain(static_cast<double>(fadeDone_) / static_cast<double>(fadeLength_));
    out[i] = static_cast<int16_t>(std::lrint(out[i] * g));
    ++fadeDone_;
  }
}

}  // namespace music
