// Small text and file helpers shared by the door kit and the pager.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

Text NumToText(int32_t n);
// Signed 32-bit value of a decimal or "$" hexadecimal number text; 0 when
// the text is not a number (a caller cannot tell 0 from a failure).
int32_t TextToNum(const Text& s);
// The same conversion, telling failure apart (the node number).
bool TextToNumChecked(const Text& s, int32_t& value);
Text PadRight(const Text& s, uint8_t width);
Text PadLeft(const Text& s, uint8_t width);
Text UpperCase(const Text& s);
bool FileExists(const Text& name);
void Toggle(uint8_t& flag);
