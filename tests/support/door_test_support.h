// Small helpers the door's in-process test fixtures share: whole files,
// record fields written by offset, and rows of the displayed screen.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/bios/bios.h"
#include "platform/clock/clock.h"
#include "platform/console/console.h"
#include "platform/screen/screen.h"
#include "tests/support/files.h"
#include "tests/support/screen_rows.h"
#include "video/video.h"

namespace test_support {

// Record fields: a counted text, a little-endian 32-bit number, a double.
inline void PutText(std::string& record, int offset, const std::string& text) {
  record[static_cast<size_t>(offset)] = static_cast<char>(text.size());
  record.replace(static_cast<size_t>(offset) + 1, text.size(), text);
}

inline void PutInt32(std::string& record, int offset, int32_t v) {
  for (int i = 0; i < 4; ++i)
    record[static_cast<size_t>(offset) + static_cast<size_t>(i)] =
        static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
}

inline void PutDouble(std::string& record, int offset, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i)
    record[static_cast<size_t>(offset) + static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * i));
}

// The headless machine every door test starts from: the manual clock at the
// given tick, a 25-row VGA screen, the BIOS, the console with an empty
// keyboard, and the direct video writer.
inline void PowerOnTestMachine(uint32_t ticks) {
  pc::clock::UseManualClock(ticks);
  pc::screen::ResetForTest(pc::screen::Adapter::kVga, 25);
  pc::bios::ClearVideoForTest();
  pc::bios::Init();
  pc::console::Init();
  pc::console::ClearKeys();
  VideoInit();
}

}  // namespace test_support
