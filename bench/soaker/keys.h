// The sysop's keys, each in the two forms a sysop's keyboard reaches the
// door: the bytes an xterm sends to a console on a pseudo-terminal, and the
// BIOS pair (character, scan code) a viewer of the published console sends.
#pragma once

#include <cstdint>
#include <string>

namespace soak {

struct Key {
  std::string name;   // as the report names it: "Alt-S", "Shift-F3"
  std::string xterm;  // what an xterm sends for it
  uint8_t ch = 0;     // the BIOS pair: 0 and the scan code for an extended key
  uint8_t scan = 0;
};

namespace key {
Key F1();
Key F10();
Key PgUp();
Key PgDn();
Key Esc();
Key Enter();
Key Alt(char letter);  // A, S, F, C, Q, H or X
Key ShiftF(int n);     // Shift-F1 .. Shift-F10: sysop macros 1 .. 10
Key CtrlF(int n);      // Ctrl-F1 .. Ctrl-F10: sysop macros 11 .. 20
Key Plain(char c);     // a character key
}  // namespace key

}  // namespace soak
