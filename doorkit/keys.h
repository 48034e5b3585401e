// Key input: the door's only source of keys and its heartbeat.
#pragma once

#include <cstdint>

extern bool KeyUp, KeyDown, KeyLeft, KeyRight, KeyHome, KeyEnd;
extern bool SysopBreak;
extern bool LastKeyLocal;
extern bool ChatActive;

// Polls once: a key from the caller or the local keyboard, or 0.
uint8_t GetKey();

// True unless the caller's line has lost its carrier; a local session has
// no line and never loses it.
bool CallerOnLine();
// Ends the door for a caller who is gone: carrier-lost flag, door exit,
// program end with exit code 0.
[[noreturn]] void CarrierLost();
