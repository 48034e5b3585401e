#include "tools/vireo-node/hub/notify/keys.h"

#include <string_view>
#include <vector>

#include "platform/screen/scan_codes.h"
#include "platform/screen/screen.h"
#include "platform/uart/charset.h"

namespace vnode::hub {

namespace {

using namespace pc::screen;

struct Named {
  std::string_view name;
  LocalKey key;
};

// The sysop's keys as the door acts on them, and the two a line needs.
const std::vector<Named>& Table() {
  static const std::vector<Named> kTable = [] {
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
  return kTable;
}

// A character byte a key may carry: code page 437's printable ones (its
// glyphs for 1..31 are control codes as keys, 127 is DEL).
bool Printable(int byte) { return byte >= 0x20 && byte != 0x7F && byte <= 0xFF; }

}  // namespace

std::optional<LocalKey> KeyFromName(const std::string& name) {
  for (const Named& n : Table()) {
    if (n.name == name) return n.key;
  }
  // One character that code page 437 has: it decodes to one byte, which
  // names the same character again.
  std::string cp437;
  pc::uart::Utf8Decoder decoder;
  decoder.Decode(reinterpret_cast<const uint8_t*>(name.data()), name.size(), cp437);
  decoder.Flush(cp437);
  if (cp437.size() != 1) return std::nullopt;
  const auto ch = static_cast<uint8_t>(cp437[0]);
  if (!Printable(ch) || NameOfKey({ch, 0}) != name) return std::nullopt;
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
