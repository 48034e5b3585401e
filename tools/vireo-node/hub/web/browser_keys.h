// The keys a browser may send to a door, by name, and the BIOS keyboard
// pairs (character, scan code) the door gets for them: the same pairs the
// sysop's own keyboard makes at the console.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vnode::hub::web {

struct BiosKey {
  uint8_t ch = 0;  // 0 for an extended key
  uint8_t scan = 0;
  bool operator==(const BiosKey&) const = default;
};

// A key name ("Enter", "F1", "Shift-F3", "Ctrl-F12", "Alt-C", "Ctrl-A",
// "PgUp", ...) or one character that code page 437 has ("a", "é", "░").
// Nothing for anything else.
std::optional<BiosKey> KeyFromBrowser(std::string_view key);

}  // namespace vnode::hub::web
