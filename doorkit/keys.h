// Key input: the door's only source of keys and its heartbeat.
#pragma once

#include <cstdint>

extern bool KeyUp, KeyDown, KeyLeft, KeyRight, KeyHome, KeyEnd;
extern bool SysopBreak;
extern bool LastKeyLocal;
extern bool ChatActive;

// Polls once: a key from the caller or the local keyboard, or 0.
uint8_t GetKey();
