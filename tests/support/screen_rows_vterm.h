// Rows of a libvterm screen (the caller's terminal, a sysop's xterm), as a
// person reads them.
#pragma once

#include <vterm.h>

#include <string>

#include "platform/screen/screen.h"

namespace test_support {

enum class RowBytes { kUtf8, kCp437 };

// A row (1-based) of cols columns as UTF-8, or as code page 437 bytes ('?'
// for a glyph it has not got), trailing blanks removed.
inline std::string VTermRow(VTermScreen* screen, int row, int cols = 80, RowBytes as = RowBytes::kUtf8) {
  std::string s;
  for (int col = 0; col < cols; ++col) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{row - 1, col}, &cell);
    const char32_t c = cell.chars[0] ? cell.chars[0] : U' ';
    if (as == RowBytes::kUtf8) {
      pc::screen::AppendUtf8(s, c);
    } else {
      const int b = pc::screen::UnicodeToCp437(c);
      s += static_cast<char>(b < 0 ? '?' : b);
    }
  }
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace test_support
