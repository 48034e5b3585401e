// The direct video writer: text and attributes straight into the console's
// video memory, with retrace waits on a CGA.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

// Values of AdapterType.
enum AdapterTypeCode : uint8_t { kAdapterMda = 0, kAdapterCga = 1, kAdapterEga = 2, kAdapterMcga = 3, kAdapterVga = 4 };

// What VideoInit finds; read by every write.
struct VideoWriterRecord {
  uint16_t VideoSegment = 0xB800;  // 0xB000 in mode 7, else 0xB800
  uint8_t AdapterType = kAdapterVga;
  bool SnowCheck = false;  // a CGA: writes wait for a retrace
};

extern VideoWriterRecord VideoWriter;

// Back to the values before VideoInit; VideoInit starts with it.
void ResetVideoWriter();
void VideoInit();
void WriteStringAttr(const Text& text, uint8_t row, uint8_t column, uint8_t attr);
