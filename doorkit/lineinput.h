// Line input with echo, backspace and erase-line.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

Text ReadLine(uint8_t maximum, bool masked);
Text EditLine(const Text& line, uint8_t key, uint8_t maximum, bool masked);
