#include "platform/screen/key_decoder.h"

#include <curses.h>

#include <cstdlib>

#include "platform/screen/scan_codes.h"
#include "platform/screen/screen.h"

namespace pc::screen {
namespace {

constexpr char32_t kEsc = 27;

BiosKey Ext(uint8_t scan) { return {0, scan}; }

// Function key n (1 to 12) with an xterm modifier number (1 none, 2 Shift,
// 3 Alt, 5 Ctrl; others as the nearest of these).
uint8_t FunctionScan(int n, int modifier) {
  int m = modifier - 1;
  bool shift = m & 1, alt = m & 2, ctrl = m & 4;
  if (n >= 11) {
    int i = n - 11;
    if (ctrl) return static_cast<uint8_t>(kScanCtrlF11 + i);
    if (alt) return static_cast<uint8_t>(kScanAltF11 + i);
    if (shift) return static_cast<uint8_t>(kScanShiftF11 + i);
    return static_cast<uint8_t>(kScanF11 + i);
  }
  int i = n - 1;
  if (ctrl) return static_cast<uint8_t>(kScanCtrlF1 + i);
  if (alt) return static_cast<uint8_t>(kScanAltF1 + i);
  if (shift) return static_cast<uint8_t>(kScanShiftF1 + i);
  return static_cast<uint8_t>(kScanF1 + i);
}

// Splits "a;b" into numbers; missing ones are 1 (the xterm default).
void Params(const std::string& s, int& first, int& second) {
  first = 1;
  second = 1;
  size_t semi = s.find(';');
  std::string a = s.substr(0, semi), b = semi == std::string::npos ? "" : s.substr(semi + 1);
  if (!a.empty()) first = std::atoi(a.c_str());
  if (!b.empty()) second = std::atoi(b.c_str());
}

// CSI n ~ keys: the number of the key.
uint8_t TildeScan(int n, int modifier) {
  // clang-format off
  switch (n) {
    case 1: case 7: return kScanHome;
    case 2: return kScanIns;
    case 3: return kScanDel;
    case 4: case 8: return kScanEnd;
    case 5: return kScanPgUp;
    case 6: return kScanPgDn;
    case 11: case 12: case 13: case 14: case 15: return FunctionScan(n - 10, modifier);
    case 17: case 18: case 19: case 20: case 21: return FunctionScan(n - 11, modifier);
    case 23: case 24: return FunctionScan(n - 12, modifier);
    // The Linux console's Shift-F1..F8 (its F13..F20).
    case 25: case 26: return FunctionScan(n - 24, 2);
    case 28: case 29: return FunctionScan(n - 25, 2);
    case 31: case 32: case 33: case 34: return FunctionScan(n - 26, 2);
    default: return 0;
  }
  // clang-format on
}

// Final letters of CSI and SS3 sequences.
uint8_t LetterScan(char32_t c, int modifier) {
  switch (c) {
    case 'A': return kScanUp;
    case 'B': return kScanDown;
    case 'C': return kScanRight;
    case 'D': return kScanLeft;
    case 'H': return kScanHome;
    case 'F': return kScanEnd;
    case 'P': return FunctionScan(1, modifier);
    case 'Q': return FunctionScan(2, modifier);
    case 'R': return FunctionScan(3, modifier);
    case 'S': return FunctionScan(4, modifier);
    default: return 0;
  }
}

}  // namespace

uint8_t ScanOfChar(uint8_t ch) {
  if (uint8_t scan = PrintableScan(ch)) return scan;
  if (ch >= 1 && ch <= 26) {
    switch (ch) {
      case 8: return kScanBackspace;
      case 9: return kScanTab;
      case 13: return kScanEnter;
      default: return ScanOfChar(static_cast<uint8_t>('a' + ch - 1));
    }
  }
  if (ch == 27) return kScanEsc;
  return 0;
}

uint8_t AltScanOf(char32_t c) {
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  if (c >= 'a' && c <= 'z') return ScanOfChar(static_cast<uint8_t>(c));
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(120 + (c - '1'));
  if (c == '0') return 129;
  if (c == '-') return 130;
  if (c == '=') return 131;
  return 0;
}

namespace {

// Bytes in a UTF-8 character that starts with b; 0 when b starts none.
size_t Utf8Length(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Whether b may follow the bytes so far; the second byte's range rules out
// overlong forms, surrogates and code points past U+10FFFF.
bool Utf8Continues(const std::string& so, uint8_t b) {
  if (b < 0x80 || b > 0xBF) return false;
  if (so.size() != 1) return true;
  switch (static_cast<uint8_t>(so[0])) {
    case 0xE0: return b >= 0xA0;
    case 0xED: return b <= 0x9F;
    case 0xF0: return b >= 0x90;
    case 0xF4: return b <= 0x8F;
    default: return true;
  }
}

char32_t Utf8Decode(const std::string& s) {
  auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<uint8_t>(s[i])); };
  switch (s.size()) {
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

}  // namespace

void KeyDecoder::SetCharset(LocaleCharset charset) {
  charset_ = charset;
  bytes_.clear();
  mbState_ = std::mbstate_t{};
}

void KeyDecoder::Byte(uint8_t b, std::vector<BiosKey>& out) {
  switch (charset_) {
    case LocaleCharset::kUtf8: Utf8Byte(b, out); return;
    case LocaleCharset::kAscii:
      if (b < 0x80) Char(b, out);
      else Meta(b, out);
      return;
    case LocaleCharset::kOther: {
      char c = static_cast<char>(b);
      wchar_t wc = 0;
      size_t n = std::mbrtowc(&wc, &c, 1, &mbState_);
      if (n == static_cast<size_t>(-2)) {
        bytes_ += c;
        return;
      }
      bytes_.clear();
      if (n == static_cast<size_t>(-1)) {
        mbState_ = std::mbstate_t{};  // not a character: dropped
        return;
      }
      Char(static_cast<char32_t>(wc), out);
      return;
    }
  }
}

void KeyDecoder::Utf8Byte(uint8_t b, std::vector<BiosKey>& out) {
  if (bytes_.empty()) {
    if (b < 0x80) Char(b, out);
    else if (Utf8Length(b) == 0) Meta(b, out);
    else bytes_ += static_cast<char>(b);
    return;
  }
  if (!Utf8Continues(bytes_, b)) {
    NotUtf8(out);
    Utf8Byte(b, out);
    return;
  }
  bytes_ += static_cast<char>(b);
  if (bytes_.size() < Utf8Length(static_cast<uint8_t>(bytes_[0]))) return;
  char32_t u = Utf8Decode(bytes_);
  bytes_.clear();
  Char(u, out);
}

// The bytes so far make no character: the first was Alt and a key, the
// others are read again on their own.
void KeyDecoder::NotUtf8(std::vector<BiosKey>& out) {
  std::string rest = bytes_.substr(1);
  uint8_t first = static_cast<uint8_t>(bytes_[0]);
  bytes_.clear();
  Meta(first, out);
  for (char c : rest) Utf8Byte(static_cast<uint8_t>(c), out);
}

void KeyDecoder::Meta(uint8_t b, std::vector<BiosKey>& out) {
  if (state_ != State::kGround) Timeout(out);
  if (uint8_t scan = AltScanOf(static_cast<char32_t>(b & 0x7F))) out.push_back(Ext(scan));
}

void KeyDecoder::Reset() {
  state_ = State::kGround;
  params_.clear();
}

void KeyDecoder::Char(char32_t c, std::vector<BiosKey>& out) {
  switch (state_) {
    case State::kGround:
      if (c == kEsc) {
        state_ = State::kEscape;
        return;
      }
      if (c == 127 || c == 8) {
        out.push_back({8, kScanBackspace});
      } else if (c == '\n') {
        out.push_back({10, 36});  // Ctrl-J
      } else if (c < 0x80) {
        out.push_back({static_cast<uint8_t>(c), ScanOfChar(static_cast<uint8_t>(c))});
      } else {
        int b = UnicodeToCp437(c);
        if (b > 0) out.push_back({static_cast<uint8_t>(b), 0});
      }
      return;
    case State::kEscape:
      if (c == '[') {
        state_ = State::kCsi;
        return;
      }
      if (c == 'O') {
        state_ = State::kSs3;
        return;
      }
      if (c == kEsc) {  // the first ESC was a key of its own
        out.push_back({27, kScanEsc});
        return;
      }
      Reset();
      if (uint8_t scan = AltScanOf(c)) {
        out.push_back(Ext(scan));
        return;
      }
      out.push_back({27, kScanEsc});
      Char(c, out);
      return;
    case State::kCsi:
    case State::kSs3:
      if ((c >= '0' && c <= '9') || c == ';') {
        if (params_.size() < 16) params_ += static_cast<char>(c);
        return;
      }
      if (state_ == State::kCsi && c == '[' && params_.empty()) {  // Linux console F1..F5: ESC [ [ A
        params_.assign(1, '[');
        return;
      }
      Final(c, out);
      return;
  }
}

void KeyDecoder::Final(char32_t c, std::vector<BiosKey>& out) {
  uint8_t scan = 0;
  if (params_ == "[") {
    if (c >= 'A' && c <= 'E') scan = FunctionScan(static_cast<int>(c - 'A' + 1), 1);
  } else {
    int first, second;
    Params(params_, first, second);
    if (state_ == State::kCsi && c == '~') {
      scan = TildeScan(first, second);
    } else if (state_ == State::kCsi) {
      // ESC [ 1 ; 5 P: the modifier is the second number.
      scan = LetterScan(c, params_.empty() ? 1 : second);
    } else {
      // ESC O 5 P on some terminals: the modifier is the only number.
      scan = LetterScan(c, params_.empty() ? 1 : first);
    }
  }
  Reset();
  if (scan) out.push_back(Ext(scan));
  // Unknown sequences are dropped whole: their bytes were never keys.
}

void KeyDecoder::Timeout(std::vector<BiosKey>& out) {
  // A character cut short: in UTF-8 its first byte was Alt and a key (the
  // rest are not starts of characters), in another character set nothing.
  if (!bytes_.empty()) {
    if (charset_ == LocaleCharset::kUtf8) {
      NotUtf8(out);
    } else {
      bytes_.clear();
      mbState_ = std::mbstate_t{};
    }
  }
  if (state_ == State::kEscape) out.push_back({27, kScanEsc});
  else if (state_ == State::kCsi && params_.empty()) out.push_back(Ext(26));  // Alt-[ typed alone
  else if (state_ == State::kSs3 && params_.empty()) out.push_back(Ext(AltScanOf('o')));
  Reset();
}

void KeyDecoder::CursesKey(int code, std::vector<BiosKey>& out) {
  if (Pending()) Timeout(out);
  if (code >= KEY_F(1) && code <= KEY_F(63)) {
    int n = code - KEY_F(0);
    // xterm's terminfo numbering: 13-24 Shift, 25-36 Ctrl, 37-48 Ctrl-Shift, 49-60 Alt.
    int group = (n - 1) / 12, key = (n - 1) % 12 + 1;
    static const int kModifier[] = {1, 2, 5, 6, 3, 4};
    if (group < 6) out.push_back(Ext(FunctionScan(key, kModifier[group])));
    return;
  }
  struct Map {
    int code;
    BiosKey key;
  };
  static const Map kMap[] = {
      {KEY_UP, {0, kScanUp}},        {KEY_DOWN, {0, kScanDown}},
      {KEY_LEFT, {0, kScanLeft}},    {KEY_RIGHT, {0, kScanRight}},
      {KEY_HOME, {0, kScanHome}},    {KEY_END, {0, kScanEnd}},
      {KEY_PPAGE, {0, kScanPgUp}},   {KEY_NPAGE, {0, kScanPgDn}},
      {KEY_IC, {0, kScanIns}},       {KEY_DC, {0, kScanDel}},
      {KEY_A1, {0, kScanHome}},      {KEY_A3, {0, kScanPgUp}},
      {KEY_C1, {0, kScanEnd}},       {KEY_C3, {0, kScanPgDn}},
      {KEY_BTAB, {0, kScanTab}},     {KEY_BACKSPACE, {8, kScanBackspace}},
      {KEY_ENTER, {13, kScanEnter}},
  };
  for (const Map& m : kMap)
    if (m.code == code) {
      out.push_back(m.key);
      return;
    }
}

}  // namespace pc::screen
