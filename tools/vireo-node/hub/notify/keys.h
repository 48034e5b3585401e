// The keys a message from outside (a broker's command) may type at a
// door's local keyboard, by name: printable characters, Enter, BS and the
// sysop's keys. Anything else is refused: a peer never reaches the door as
// anything but these keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vnode::hub {

struct LocalKey {
  uint8_t ch = 0;    // the character; 0 for an extended key
  uint8_t scan = 0;  // the PC keyboard's scan code
};

// "Enter", "BS", "F1" (chat), "F10" (status bar), "Up", "Down", "Left",
// "Right", "Home", "End", "PgUp", "PgDn" (time), "Shift-F1".."Shift-F10"
// and "Ctrl-F1".."Ctrl-F10" (macros), "Alt-A", "Alt-S", "Alt-F", "Alt-C",
// "Alt-Q", "Alt-H" and "Alt-X"; or one printable character in UTF-8 that
// code page 437 has. Nothing for any other text.
std::optional<LocalKey> KeyFromName(const std::string& name);

// The other way, for a key the hub sends to another hub's node; nothing
// for a key outside the set.
std::optional<std::string> NameOfKey(LocalKey key);

}  // namespace vnode::hub
