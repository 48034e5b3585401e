/*
 * Turns a key name or a single character sent by a browser into the character and scan code pair a
 * door reads. Names are looked up first, in a table built on the first call from a list of fixed
 * names, rows of function keys and the Alt and Ctrl letters. What is not a name must be exactly
 * one UTF-8 character that code page 437 has, and its scan code comes from PrintableScan.
 */
#include "tools/vireo-node/hub/web/browser_keys.h"

#include <map>
#include <string>

#include "platform/screen/scan_codes.h"
#include "platform/screen/screen.h"

namespace vnode::hub::web {
namespace {

using namespace pc::screen;

struct NamedKey {
  std::string_view name;
  BiosKey key;
};

// clang-format off
constexpr NamedKey kNamed[] = {
    {"Enter", {13, kScanEnter}}, {"Esc", {27, kScanEsc}}, {"Backspace", {8, kScanBackspace}},
    {"Tab", {9, kScanTab}},      {"Space", {' ', kScanSpace}},
    {"Up", {0, kScanUp}},        {"Down", {0, kScanDown}}, {"Left", {0, kScanLeft}}, {"Right", {0, kScanRight}},
    {"Home", {0, kScanHome}},    {"End", {0, kScanEnd}},   {"PgUp", {0, kScanPgUp}}, {"PgDn", {0, kScanPgDn}},
    {"Ins", {0, kScanIns}},      {"Del", {0, kScanDel}},
    {"F11", {0, kScanF11}},      {"F12", {0, kScanF11 + 1}},
    {"Shift-F11", {0, kScanShiftF11}}, {"Shift-F12", {0, kScanShiftF11 + 1}},
    {"Ctrl-F11", {0, kScanCtrlF11}},   {"Ctrl-F12", {0, kScanCtrlF11 + 1}},
    {"Alt-F11", {0, kScanAltF11}},     {"Alt-F12", {0, kScanAltF11 + 1}},
};
// clang-format on

using KeyTable = std::map<std::string, BiosKey, std::less<>>;

KeyTable BuildTable() {
  KeyTable t;
  for (const NamedKey& k : kNamed) t[std::string(k.name)] = k.key;
  const std::pair<const char*, uint8_t> functionRows[] = {
      {"F", kScanF1}, {"Shift-F", kScanShiftF1}, {"Ctrl-F", kScanCtrlF1}, {"Alt-F", kScanAltF1}};
  for (auto [prefix, first] : functionRows) {
    // Adds F1 to F10 of the row, whose ten scan codes are consecutive: Shift-F3 is kScanShiftF1 +
    // 2. F11 and F12 have constants of their own in kNamed.
    for (int i = 0; i < 10; ++i) t[prefix + std::to_string(i + 1)] = {0, static_cast<uint8_t>(first + i)};
  }
  for (char c = 'A'; c <= 'Z'; ++c) {
    uint8_t scan = PrintableScan(static_cast<uint8_t>(c));
    t[std::string("Alt-") + c] = {0, scan};
    // Ctrl with a letter gives the letter's place in the alphabet: Ctrl-C is 3, and Ctrl-M is 13,
    // the same character as Enter.
    t[std::string("Ctrl-") + c] = {static_cast<uint8_t>(c - 'A' + 1), scan};
  }
  return t;
}

// The one code point of a UTF-8 text, or -1.
long OneCodePoint(std::string_view s) {
  if (s.empty()) return -1;
  auto b = static_cast<unsigned char>(s[0]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || s.size() != len) return -1;
  long cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c >> 6) != 2) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  // The smallest code point for each length; a longer form than needed is refused, so the bytes C0
  // 80 give 0, below 0x80, and -1.
  static constexpr long kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

}  // namespace

std::optional<BiosKey> KeyFromBrowser(std::string_view key) {
  static const KeyTable kTable = BuildTable();
  if (auto it = kTable.find(key); it != kTable.end()) return it->second;
  long cp = OneCodePoint(key);
  // The -1 of a malformed text is below 0x20 too, so it ends here.
  if (cp < 0x20 || cp == 0x7F) return std::nullopt;  // control characters come by name
  int ch = UnicodeToCp437(static_cast<char32_t>(cp));
  if (ch < 0x20 || ch == 0x7F) return std::nullopt;
  return BiosKey{static_cast<uint8_t>(ch), PrintableScan(static_cast<uint8_t>(ch))};
}

}  // namespace vnode::hub::web
