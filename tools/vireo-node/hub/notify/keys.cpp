#include "tools/vireo-node/hub/notify/keys.h"

#include <string_view>
#include <vector>

#include "platform/screen/scan_codes.h"
#include "platform/screen/screen.h"

namespace vnode::hub {

namespace {

using namespace pc::screen;

struct Named {
  std::string_view name;
  LocalKey key;
};

// The sysop's keys as the door acts on them, and the two a line needs.
const std::vector<Named>& Table() {
  static const std::vector<Named> table = [] {
    std::vector<Named> t = {
        {"Enter", {13, kScanEnter}}, {"BS", {8, kScanBackspace}}, {"F1", {0, kScanF1}},     {"F10", {0, kScanF10}},
        {"Up", {0, kScanUp}},        {"Down", {0, kScanDown}},    {"Left", {0, kScanLeft}}, {"Right", {0, kScanRight}},
        {"Home", {0, kScanHome}},    {"End", {0, kScanEnd}},      {"PgUp", {0, kScanPgUp}}, {"PgDn", {0, kScanPgDn}},
    };
    static constexpr std::string_view kShift[] = {"Shift-F1", "Shift-F2", "Shift-F3", "Shift-F4", "Shift-F5",
                                                  "Shift-F6", "Shift-F7", "Shift-F8", "Shift-F9", "Shift-F10"};
    static constexpr std::string_view kCtrl[] = {"Ctrl-F1", "Ctrl-F2", "Ctrl-F3", "Ctrl-F4", "Ctrl-F5",
                                                 "Ctrl-F6", "Ctrl-F7", "Ctrl-F8", "Ctrl-F9", "Ctrl-F10"};
    for (uint8_t k = 0; k < 10; ++k) t.push_back({kShift[k], {0, static_cast<uint8_t>(kScanShiftF1 + k)}});
    for (uint8_t k = 0; k < 10; ++k) t.push_back({kCtrl[k], {0, static_cast<uint8_t>(kScanCtrlF1 + k)}});
    // Alt and a letter: the extended key with the letter key's code.
    for (std::string_view alt : {"Alt-A", "Alt-S", "Alt-F", "Alt-C", "Alt-Q", "Alt-H", "Alt-X"}) {
      const auto letter = static_cast<uint8_t>(alt[4] - 'A' + 'a');
      t.push_back({alt, {0, PrintableScan(letter)}});
    }
    return t;
  }();
  return table;
}

// How many bytes follow a UTF-8 lead byte; -1 for a byte that leads none.
int Continuations(unsigned char b) {
  if (b < 0x80) return 0;
  if (b >= 0xC2 && b <= 0xDF) return 1;
  if (b >= 0xE0 && b <= 0xEF) return 2;
  if (b >= 0xF0 && b <= 0xF4) return 3;
  return -1;
}

// The one code point of a UTF-8 text, or -1 when it holds none or more.
long OneCodePoint(const std::string& s) {
  if (s.empty()) return -1;
  const auto b = static_cast<unsigned char>(s[0]);
  const int n = Continuations(b);
  if (n < 0 || s.size() != static_cast<size_t>(n) + 1) return -1;
  long cp = n == 0 ? b : b & (0x3F >> n);
  for (size_t k = 1; k <= static_cast<size_t>(n); ++k) {
    const auto c = static_cast<unsigned char>(s[k]);
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

// A character byte a key may carry: code page 437's printable ones (its
// glyphs for 1..31 are control codes as keys, 127 is DEL).
bool Printable(int byte) { return byte >= 0x20 && byte != 0x7F && byte <= 0xFF; }

}  // namespace

std::optional<LocalKey> KeyFromName(const std::string& name) {
  for (const Named& n : Table()) {
    if (n.name == name) return n.key;
  }
  const long cp = OneCodePoint(name);
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return std::nullopt;
  const int byte = UnicodeToCp437(static_cast<char32_t>(cp));
  if (!Printable(byte)) return std::nullopt;
  const auto ch = static_cast<uint8_t>(byte);
  return LocalKey{ch, PrintableScan(ch)};
}

std::optional<std::string> NameOfKey(LocalKey key) {
  if (key.ch == 13) return "Enter";
  if (key.ch == 8) return "BS";
  if (key.ch == 0) {
    for (const Named& n : Table()) {
      if (n.key.ch == 0 && n.key.scan == key.scan) return std::string(n.name);
    }
    return std::nullopt;
  }
  if (!Printable(key.ch)) return std::nullopt;
  // The screen shows 255 as a blank; as a key it is the no-break space.
  if (key.ch == 0xFF) return "\xC2\xA0";
  return Cp437ToUtf8(key.ch);
}

}  // namespace vnode::hub
