// The caller's side of the chat on their line. Out: an ANSI terminal is
// sent the chat screen itself (its first kCallerRows rows), cell by cell as
// it changes; a plain one, the chat as a stream of lines. In: the caller's
// bytes as the chat's keys. Bytes are code page 437 both ways; the line
// codes them for a UTF-8 terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vireo-node/chat/chat_screen.h"

namespace vnode::chat {

// The screen in video memory as an ANSI terminal draws it: the first
// Update clears the terminal and draws every cell that is not a blank;
// each one after it sends only the cells that changed since, with the
// fewest cursor moves and colour changes it can.
class AnsiView {
 public:
  explicit AnsiView(int rows = kCallerRows) : rows_(rows) {}

  // The bytes that bring the terminal to what rows 1 to rows of video
  // memory show, its cursor left at row, col (1-based). Empty when nothing
  // changed and the cursor is there already.
  std::string Update(int cursorRow, int cursorCol);
  // What hands the terminal back: default colours, a clear screen.
  static std::string_view Leave() { return "\x1b[0m\x1b[2J\x1b[H"; }

 private:
  int rows_;
  std::vector<uint16_t> shown_;  // what the terminal shows; empty before the first Update
  uint8_t colour_ = 0x07;
  int row_ = 0, col_ = 0;  // the terminal's cursor; row 0 when not known
};

// The chat for a terminal that takes no cursor moves: the caller's own
// typing echoed as typed; each row the sysop finishes as a line of its
// own, "Sysop: text", for which the caller's unfinished row is erased and
// then put back after it. No CR goes out alone (a telnet line outside
// binary mode would add a NUL to it).
class PlainView {
 public:
  static std::string_view Begin() {
    return "\r\n\r\nChat with the sysop. The sysop's lines begin with \"Sysop:\".\r\n\r\n";
  }
  // The bytes for one edit of a side; callerRow is the caller's row as it
  // now is.
  static std::string Apply(Side side, const Edit& edit, std::string_view callerRow);
  static std::string_view Leave() { return "\r\n"; }
};

// The caller's bytes as keys of the chat: a terminal's escape sequences
// (cursor and function keys, ESC [ ... and ESC O x) left out, and Enter as
// one CR whether the terminal ends a line with CR, CR LF, CR NUL or LF.
class CallerKeys {
 public:
  void Feed(uint8_t b, std::string& keys);

 private:
  enum class State { kText, kAfterCr, kEsc, kCsi, kSs3 };
  State state_ = State::kText;
};

}  // namespace vnode::chat
