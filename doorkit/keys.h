// Key input: the door's only source of keys and its heartbeat.
#pragma once

#include <cstdint>

// What the last poll saw besides its key, and whether a chat runs.
struct KeyInputRecord {
  // A cursor key from either side, for the poll that read it.
  bool KeyUp = false, KeyDown = false, KeyLeft = false, KeyRight = false, KeyHome = false, KeyEnd = false;
  bool SysopBreak = false;    // the sysop chatted or sent a macro: line input ends
  bool LastKeyLocal = false;  // the last key read came from the local keyboard
  bool ChatActive = false;
};

extern KeyInputRecord KeyInput;

// The key input as the program starts.
void ResetKeyInput();

// Polls once: a key from the caller or the local keyboard, or 0.
uint8_t GetKey();

// True unless the caller's line has lost its carrier; a local session has
// no line and never loses it.
bool CallerOnLine();
// Ends the door for a caller who is gone: carrier-lost flag, door exit,
// program end with exit code 0.
[[noreturn]] void CarrierLost();
