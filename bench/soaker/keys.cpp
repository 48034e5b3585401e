/*
 * Builds each sysop key as one value: its name for reports, the bytes the end-to-end harness gives
 * for it, and the BIOS pair. Extended keys carry character 0 and a scan code, Esc and Enter carry
 * both, and a plain character carries scan code 0.
 */
#include "bench/soaker/keys.h"

#include <cctype>
#include <stdexcept>

#include "tests/e2e/harness.h"

namespace soak::key {

// Scan codes of the PC keyboard.
namespace scan {
constexpr uint8_t kEsc = 1, kEnter = 28, kF1 = 59, kF10 = 68, kPgUp = 73, kPgDn = 81;
constexpr uint8_t kShiftF1 = 84, kCtrlF1 = 94;
}  // namespace scan

Key F1() { return {"F1", e2e::key::kF1, 0, scan::kF1}; }
Key F10() { return {"F10", e2e::key::kF10, 0, scan::kF10}; }
Key PgUp() { return {"PgUp", e2e::key::kPgUp, 0, scan::kPgUp}; }
Key PgDn() { return {"PgDn", e2e::key::kPgDn, 0, scan::kPgDn}; }
Key Esc() { return {"Esc", e2e::key::kEsc, 27, scan::kEsc}; }
Key Enter() { return {"Enter", e2e::key::kEnter, 13, scan::kEnter}; }

// Takes either case: the name uses the upper-case letter, the harness gets the lower-case one. A
// letter outside the table throws.
Key Alt(char letter) {
  struct AltScan {
    char letter;
    uint8_t scan;
  };
  static const AltScan kAlt[] = {{'A', 30}, {'S', 31}, {'F', 33}, {'H', 35}, {'C', 46}, {'X', 45}, {'Q', 16}};
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const AltScan& a : kAlt)
    if (a.letter == up)
      return {std::string("Alt-") + up, e2e::key::Alt(static_cast<char>(std::tolower(up))), 0, a.scan};
  throw std::invalid_argument(std::string("no sysop key Alt-") + up);
}

// n counts from 1: Shift-F3 gets scan code 84 + 3 - 1 = 86.
Key ShiftF(int n) {
  return {"Shift-F" + std::to_string(n), e2e::key::ShiftF(n), 0, static_cast<uint8_t>(scan::kShiftF1 + n - 1)};
}

Key CtrlF(int n) {
  return {"Ctrl-F" + std::to_string(n), e2e::key::CtrlF(n), 0, static_cast<uint8_t>(scan::kCtrlF1 + n - 1)};
}

Key Plain(char c) { return {std::string(1, c), std::string(1, c), static_cast<uint8_t>(c), 0}; }

}  // namespace soak::key
