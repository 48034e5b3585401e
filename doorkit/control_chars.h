// The control characters the door reads from its callers and sysops, sends
// them and finds in its files, by name. The serial library's XON and XOFF
// are its own (serial/port.h): a port's flow control, below the door kit.
#pragma once

#include <cstdint>

constexpr uint8_t kCtrlA = 1;  // in colour-code text: the pause prompt
constexpr uint8_t kBS = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kLF = 10;
constexpr uint8_t kFormFeed = 12;   // clears the window
constexpr uint8_t kCR = 13;         // Enter
constexpr uint8_t kCtrlX = 24;      // erases the line typed so far
constexpr uint8_t kEndOfText = 26;  // Ctrl-Z, where a DOS text file ends
constexpr uint8_t kEsc = 27;
constexpr uint8_t kFirstPrintable = 32;  // below it, the control characters
constexpr uint8_t kDel = 127;

// Most terminals send DEL for their Backspace key; a caller means BS by it.
constexpr bool IsBackspace(uint8_t key) { return key == kBS || key == kDel; }
