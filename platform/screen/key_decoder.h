// Keys typed at the host terminal turned into BIOS keyboard pairs.
//
// ncurses decodes the sequences its terminfo entry knows and hands them over
// as key codes; what it does not know (xterm's modified function keys on a
// terminal description without them, ESC + letter for Alt) arrives as plain
// bytes and is decoded here: first into characters of the locale's
// character set, then by a small state machine.
//
// Alt may also come as 8-bit meta: the key's character with bit 7 set
// (xterm without metaSendsEscape). Such a byte is read as Alt only where it
// cannot be text: in the C locale, whose characters are all below 0x80, and
// in UTF-8 where the byte does not begin a valid character. In a character
// set that gives every byte a character (Latin-1) it is that character.
#pragma once

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/screen/locale_charset.h"

namespace pc::screen {

struct BiosKey {
  uint8_t ch;  // 0 for an extended key
  uint8_t scan;
  bool operator==(const BiosKey& o) const { return ch == o.ch && scan == o.scan; }
};

class KeyDecoder {
 public:
  enum class State { kGround, kEscape, kCsi, kSs3 };

  // How the terminal's bytes read (UTF-8 until told otherwise).
  void SetCharset(LocaleCharset charset);
  // One byte from the terminal.
  void Byte(uint8_t b, std::vector<BiosKey>& out);
  // One character from the terminal (a Unicode code point).
  void Char(char32_t c, std::vector<BiosKey>& out);
  // A key code ncurses decoded (KEY_F(1), KEY_UP, ...).
  void CursesKey(int code, std::vector<BiosKey>& out);
  // The escape delay passed with a sequence unfinished.
  void Timeout(std::vector<BiosKey>& out);

  State state() const { return state_; }
  bool Pending() const { return state_ != State::kGround || !bytes_.empty(); }

 private:
  void Final(char32_t c, std::vector<BiosKey>& out);
  void Reset();
  void Meta(uint8_t b, std::vector<BiosKey>& out);
  void Utf8Byte(uint8_t b, std::vector<BiosKey>& out);
  void NotUtf8(std::vector<BiosKey>& out);

  State state_ = State::kGround;
  std::string params_;  // parameter bytes of a CSI or SS3 sequence
  LocaleCharset charset_ = LocaleCharset::kUtf8;
  std::string bytes_;  // the start of a character of more than one byte
  std::mbstate_t mbState_{};
};

// The scan code a plain character's key has on a US keyboard (0 if none).
uint8_t ScanOfChar(uint8_t ch);
// Alt + a letter or digit: the extended key's scan code (0 if none).
uint8_t AltScanOf(char32_t c);

}  // namespace pc::screen
