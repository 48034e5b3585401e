// Door terminal output: colour-code output, raw ANSI output, the lowest
// level towards the caller and the capture file, and the hardware cursor.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

struct ColourOutputRecord {
  Text LastBackground = Text(1);  // the background character last sent
  uint8_t TextCount = 0;          // text bytes of the current WriteColour
};

extern ColourOutputRecord ColourOutput;

// The colour-code output as the program starts.
void ResetColourOutput();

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
