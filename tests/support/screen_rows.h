// Rows of the screens a test reads, each as a person reads it: the local
// console's cells, a libvterm screen (screen_rows_vterm.h), and the screen
// dump a door leaves (VIREO_SCREEN_DUMP).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen/screen.h"

namespace test_support {

// count columns of a row of the displayed screen from col (both 1-based), as
// code page 437 bytes, blanks kept.
inline std::string ScreenText(int row, int col, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += static_cast<char>(pc::screen::Cell(row, col + static_cast<int>(i)) & 0xFF);
  return s;
}

// A whole row of the displayed screen as code page 437 bytes, trailing
// blanks removed.
inline std::string ScreenRow(int row) {
  std::string s = ScreenText(row, 1, pc::screen::kColumns);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The local screen as VIREO_SCREEN_DUMP wrote it: its rows of text, one
// empty line, its rows of attributes.
struct ScreenDump {
  std::vector<std::string> text;   // UTF-8, trailing blanks removed
  std::vector<std::string> attrs;  // 160 hex digits per row
  bool valid = false;
  int rows() const { return static_cast<int>(text.size()); }
  std::string Row(int row) const;  // 1-based; empty past the end
  uint8_t Attr(int row, int col) const;
  std::string Text() const;
};

// Not valid (and no rows) when the file is not a whole dump.
ScreenDump ParseScreenDump(const std::string& file);

}  // namespace test_support
