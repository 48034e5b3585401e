// Scan codes of the PC keyboard: what the BIOS hands over with every key,
// and all there is of an extended key (character 0). The key decoder gives
// host keys these codes; programs name the keys they act on by them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc::screen {

constexpr uint8_t kScanEsc = 1, kScanBackspace = 14, kScanTab = 15, kScanEnter = 28, kScanSpace = 57;
constexpr uint8_t kScanUp = 72, kScanDown = 80, kScanLeft = 75, kScanRight = 77;
constexpr uint8_t kScanHome = 71, kScanEnd = 79, kScanPgUp = 73, kScanPgDn = 81;
constexpr uint8_t kScanIns = 82, kScanDel = 83;
// F1 to F10 have consecutive codes, plain and with each modifier; F11 and F12
// came later and are numbered apart, in pairs.
constexpr uint8_t kScanF1 = 59, kScanShiftF1 = 84, kScanCtrlF1 = 94, kScanAltF1 = 104;
constexpr uint8_t kScanF10 = kScanF1 + 9, kScanShiftF10 = kScanShiftF1 + 9, kScanCtrlF10 = kScanCtrlF1 + 9;
constexpr uint8_t kScanF11 = 133, kScanShiftF11 = 135, kScanCtrlF11 = 137, kScanAltF11 = 139;

// The printable keys of a US keyboard in runs of consecutive scan codes from
// each run's first; a key has the same code shifted or not.
struct KeyRun {
  std::string_view keys;
  uint8_t first;
};

inline constexpr KeyRun kKeyRuns[] = {
    {"1234567890-=", 2}, {"qwertyuiop[]", 16}, {"asdfghjkl;'`", 30},  {"\\zxcvbnm,./", 43},
    {"!@#$%^&*()_+", 2}, {"QWERTYUIOP{}", 16}, {"ASDFGHJKL:\"~", 30}, {"|ZXCVBNM<>?", 43},
};

// The scan code of the key that types a printable character (0 if none).
// Alt and a letter reads as the extended key with the letter key's code.
constexpr uint8_t PrintableScan(uint8_t ch) {
  if (ch == ' ') return kScanSpace;
  for (const KeyRun& run : kKeyRuns) {
    for (size_t i = 0; i < run.keys.size(); ++i) {
      if (static_cast<uint8_t>(run.keys[i]) == ch) return static_cast<uint8_t>(run.first + i);
    }
  }
  return 0;
}

}  // namespace pc::screen
