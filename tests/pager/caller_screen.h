// The caller's screen: the bytes the caller received, rendered by a real
// terminal emulator that reads them as code page 437, as a BBS caller's
// terminal does. libvterm is a terminal of the xterm family: ESC [2J clears
// without moving the cursor. `before` is what the terminal showed before the
// door's first byte (the BBS's greeting, say), already UTF-8.
#pragma once

#include <vterm.h>

#include <string>

#include "platform/screen/screen.h"
#include "tests/support/screen_rows_vterm.h"

namespace pager_test {

class CallerScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  explicit CallerScreen(const std::string& received, const std::string& before = "") {
    vt_ = vterm_new(kRows, kCols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    std::string utf8 = before;
    for (unsigned char b : received) {
      if (b < 0x80) {
        utf8 += static_cast<char>(b);
        continue;
      }
      char32_t u = pc::screen::Cp437ToUnicode(b);
      if (u < 0x800) {
        utf8 += static_cast<char>(0xC0 | (u >> 6));
        utf8 += static_cast<char>(0x80 | (u & 0x3F));
      } else {
        utf8 += static_cast<char>(0xE0 | (u >> 12));
        utf8 += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (u & 0x3F));
      }
    }
    vterm_input_write(vt_, utf8.data(), utf8.size());
  }
  ~CallerScreen() { vterm_free(vt_); }
  CallerScreen(const CallerScreen&) = delete;
  CallerScreen& operator=(const CallerScreen&) = delete;

  // Row 1 to 25 as code page 437 bytes, trailing blanks removed.
  std::string Row(int row) const { return test_support::VTermRow(screen_, row, kCols, test_support::RowBytes::kCp437); }

 private:
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

}  // namespace pager_test
