// Door terminal output: colour-code output, raw ANSI output, the lowest
// level towards the caller and the capture file, and the hardware cursor.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

extern Text LastBackground;  // capacity 1
extern uint8_t TextCount;

void SendRaw(const Text& text);
void WriteRaw(const Text& text);
void WriteRawLn(const Text& text);
void WriteColour(const Text& text);
void WriteColourLn(const Text& text);
void WritePlain(const Text& text);
void Backspace(uint8_t count);
void HideCursor();
void ShowCursor();
void PlaceCursor(uint8_t column, uint8_t row);
