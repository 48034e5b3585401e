// The console driver: a text window on the 80-column local screen with its
// own cursor and a current text attribute, drawn into the displayed video
// memory; and the BIOS keyboard buffer of (character, scan code) pairs.
//
// Columns and rows given to and returned by the window operations count
// from the window's top-left corner, from 1. The attribute holds the
// foreground in bits 0 to 3, the background in bits 4 to 6, blink in bit 7.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pc::console {

// Full-screen window, light grey on black, cursor at the top left.
void Init();

// Sets the window (screen coordinates, 1-based, inclusive) and puts the
// cursor at its top-left corner. An invalid rectangle is ignored.
void Window(int left, int top, int right, int bottom);
int WindowLeft();
int WindowTop();
int WindowBottom();

void ClrScr();              // blanks in the current attribute, cursor to the top left
void ClrEol();              // from the cursor to the end of the window's line
void GotoXY(int x, int y);  // window-relative; ignored when outside the window
int WhereX();
int WhereY();

// Writes one byte at the cursor: CR to the window's left edge, LF one line
// down (scrolling the window up at its last line), BS one column left but
// not past the left edge, BEL a beep, every other byte drawn in the current
// attribute with the cursor moving on and wrapping at the right edge.
void Write(uint8_t b);
void Write(std::string_view s);
void WriteLn();  // CR LF
void WriteLn(std::string_view s);

void TextColor(uint8_t fg);       // 0 to 15; clears blink
void TextBackground(uint8_t bg);  // 0 to 7
void HighVideo();                 // intensity on
void LowVideo();                  // intensity off
uint8_t TextAttr();
void SetTextAttr(uint8_t attr);

// Keyboard. KeyPressed is true while a key waits (the key is left there);
// ReadKey takes one: its character, or 0 and then, on the next ReadKey, its
// scan code for an extended key. ReadKey waits when the buffer is empty.
bool KeyPressed();
uint8_t ReadKey();
// Takes one key as the BIOS keyboard service returns it: scan code in the
// high byte, character in the low byte (0 for an extended key). Waits when
// the buffer is empty.
uint16_t ReadKeyWord();
// Where a key was typed: the host terminal's keyboard, or a viewer of the
// published console (vireo-node attach, the hub's web console, a
// notification's answer, the MQTT bridge). Every key is a local key to the
// door; the origin only says who answered a page.
enum class KeyOrigin : uint8_t { kConsole, kAttach, kWeb, kNotification, kMqtt };
// Puts a key into the buffer as if typed (host terminal, attached consoles,
// tests). An extended key has character 0.
void PushKey(uint8_t ch, uint8_t scan, KeyOrigin origin = KeyOrigin::kConsole);
// Where the key that KeyPressed sees was typed; nothing when none waits.
std::optional<KeyOrigin> WaitingKeyOrigin();
void ClearKeys();  // tests

// The calibrated wait.
void Delay(uint32_t ms);

}  // namespace pc::console
