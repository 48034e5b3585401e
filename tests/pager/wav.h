// A WAV recording of the sound output (VIREO_AUDIO=wav:PATH), whose
// timeline is the machine's clock.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace pager_test {

struct Recording {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved

  double Seconds() const { return channels ? static_cast<double>(samples.size()) / channels / rate : 0; }

  // Root mean square of the first channel between two times, in seconds.
  double Level(double from, double to) const {
    const size_t a = static_cast<size_t>(from * rate), b = static_cast<size_t>(to * rate);
    double sum = 0;
    size_t n = 0;
    for (size_t i = a; i < b && i * channels < samples.size(); ++i, ++n) {
      const double s = samples[i * channels];
      sum += s * s;
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
  }
};

inline uint32_t Le(const std::string& d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(d[at + i])) << (8 * i);
  return v;
}

// A 16-bit PCM WAV file, chunk by chunk.
inline Recording ReadWav(const std::string& d) {
  Recording r;
  if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) return r;
  for (size_t at = 12; at + 8 <= d.size();) {
    const std::string id = d.substr(at, 4);
    const size_t size = Le(d, at + 4, 4);
    const size_t body = at + 8;
    if (id == "fmt " && body + 16 <= d.size()) {
      r.channels = static_cast<int>(Le(d, body + 2, 2));
      r.rate = static_cast<int>(Le(d, body + 4, 4));
      if (Le(d, body + 14, 2) != 16) return Recording{};
    } else if (id == "data") {
      const size_t n = std::min(size, d.size() - body) / 2;
      for (size_t i = 0; i < n; ++i) r.samples.push_back(static_cast<int16_t>(Le(d, body + 2 * i, 2)));
    }
    at = body + size + (size & 1);
  }
  return r;
}

}  // namespace pager_test
