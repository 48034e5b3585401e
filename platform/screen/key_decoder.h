// Keys typed at the host terminal turned into BIOS keyboard pairs.
//
// ncurses decodes the sequences its terminfo entry knows and hands them over
// as key codes; what it does not know (xterm's modified function keys on a
// terminal description without them, ESC + letter for Alt) arrives as plain
// characters and is decoded here by a small state machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc::screen {

struct BiosKey {
  uint8_t ch;    // 0 for an extended key
  uint8_t scan;
  bool operator==(const BiosKey& o) const { return ch == o.ch && scan == o.scan; }
};

class KeyDecoder {
 public:
  enum class State { kGround, kEscape, kCsi, kSs3 };

  // One character from the terminal (a Unicode code point).
  void Char(char32_t c, std::vector<BiosKey>& out);
  // A key code ncurses decoded (KEY_F(1), KEY_UP, ...).
  void CursesKey(int code, std::vector<BiosKey>& out);
  // The escape delay passed with a sequence unfinished.
  void Timeout(std::vector<BiosKey>& out);

  State state() const { return state_; }
  bool Pending() const { return state_ != State::kGround; }

 private:
  void Final(char32_t c, std::vector<BiosKey>& out);
  void Reset();

  State state_ = State::kGround;
  std::string params_;  // parameter bytes of a CSI or SS3 sequence
};

// The scan code a plain character's key has on a US keyboard (0 if none).
uint8_t ScanOfChar(uint8_t ch);
// Alt + a letter or digit: the extended key's scan code (0 if none).
uint8_t AltScanOf(char32_t c);

}  // namespace pc::screen
