// The direct video writer: text and attributes straight into the console's
// video memory, with retrace waits on a CGA.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

extern uint16_t VideoSegment;  // 0xB000 in mode 7, else 0xB800
extern uint8_t AdapterType;    // 0 MDA, 1 CGA, 2 EGA, 3 MCGA, 4 VGA
extern bool SnowCheck;

void VideoInit();
void WriteStringAttr(const Text& text, uint8_t row, uint8_t column, uint8_t attr);
