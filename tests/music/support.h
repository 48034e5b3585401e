// Helpers of the music tests: a private directory, the demo tunes, WAV
// recordings read back with their header checked, levels per window, and a
// small module that holds one chord for as long as it plays.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "music/hsc_module.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace test_support {

namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr size_t kWindow = kRate / 10;  // 100 ms

inline fs::path TunesDir() { return fs::path(__FILE__).parent_path().parent_path().parent_path() / "music" / "tunes"; }

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

inline uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}
inline uint16_t Get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// The samples of a finished recording; fails the test when the header is
// not that of a complete 16-bit mono PCM WAV at 44100 Hz.
inline std::vector<int16_t> ReadWav(const fs::path& p) {
  std::string f = ReadFile(p);
  std::vector<int16_t> out;
  EXPECT_GE(f.size(), 44u) << p;
  if (f.size() < 44) return out;
  EXPECT_EQ(f.substr(0, 4), "RIFF");
  EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Get32(f, 16), 16u);
  EXPECT_EQ(Get16(f, 20), 1);  // PCM
  EXPECT_EQ(Get16(f, 22), 1);  // mono
  EXPECT_EQ(Get32(f, 24), static_cast<uint32_t>(kRate));
  EXPECT_EQ(Get32(f, 28), static_cast<uint32_t>(kRate * 2));
  EXPECT_EQ(Get16(f, 32), 2);
  EXPECT_EQ(Get16(f, 34), 16);
  EXPECT_EQ(f.substr(36, 4), "data");
  EXPECT_EQ(Get32(f, 4), f.size() - 8) << "RIFF length";
  EXPECT_EQ(Get32(f, 40), f.size() - 44) << "data length";
  size_t n = (f.size() - 44) / 2;
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(Get16(f, 44 + 2 * i));
  return out;
}

inline double Rms(const std::vector<int16_t>& s, size_t from, size_t count) {
  if (from >= s.size()) return 0;
  count = std::min(count, s.size() - from);
  double sum = 0;
  for (size_t i = from; i < from + count; ++i) sum += static_cast<double>(s[i]) * s[i];
  return count ? std::sqrt(sum / count) : 0;
}

inline size_t Sample(double seconds) { return static_cast<size_t>(seconds * kRate); }

// Index of the first non-zero sample at or after from; s.size() when none.
inline size_t FirstSound(const std::vector<int16_t>& s, size_t from) {
  for (size_t i = from; i < s.size(); ++i)
    if (s[i] != 0) return i;
  return s.size();
}

// One organ chord struck on the first row and held: its level stays put, so
// any change of level is the kit's doing.
inline std::vector<uint8_t> HeldChord() {
  hsc::Module m;
  const hsc::Instrument organ = {0x21, 0x22, 0x06, 0x0A, 0xE0, 0xE0, 0x06, 0x06, 0x01, 0x00, 0x00, 0x00};
  const int notes[3][2] = {{4, 0}, {4, 4}, {4, 7}};  // C-4 E-4 G-4
  m.patterns.resize(1);
  for (int ch = 0; ch < 3; ++ch) {
    m.instruments[ch] = organ;
    m.patterns[0].cells[0][ch].note = static_cast<uint8_t>(hsc::NoteByte(notes[ch][0], notes[ch][1]));
  }
  m.orders = {0};
  return hsc::Serialize(m);
}

}  // namespace test_support
