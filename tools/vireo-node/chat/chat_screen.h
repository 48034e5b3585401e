// The screen of the chat vireo-node holds with the caller after an answered
// page, in the console's video memory (80 by 25): the sysop's pane above,
// the caller's below, each side's typing in its own colour, and under them
// two rows for the sysop alone, which the caller is never sent.
//
//   row 1        rule with "Sysop" and the node
//   rows 2-11    the sysop's typing, light green
//   row 12       rule with the caller's name
//   rows 13-22   the caller's typing, light magenta
//   row 23       rule
//   rows 24-25   the sysop's status rows: who, the line, Alt-X
//
// Each side types on the last row of its pane. A row takes 79 characters;
// the 80th key wraps the unfinished word onto a new row, as the door's own
// chat does, and a full pane scrolls up. BS and DEL erase the row's last
// character, Ctrl-X (and Ctrl-U) the whole row; Enter starts a new row, TAB
// goes on to the next multiple of eight. A finished row is never edited
// again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vnode::chat {

enum class Side { kSysop, kCaller };

// The rows of the screen the caller is sent (1 to this).
constexpr int kCallerRows = 23;
constexpr int kScreenRows = 25;
// The colours of the two sides' typing.
constexpr uint8_t kSysopColour = 0x0A;
constexpr uint8_t kCallerColour = 0x0D;

// What one key did to its side's row, for a view that follows the typing
// rather than the cells (a plain caller's terminal): first `erased`
// characters came off the end of the row; then, with rowDone, the row was
// finished holding `done` and a new one begun; then `added` was put on the
// row.
struct Edit {
  size_t erased = 0;
  bool rowDone = false;
  std::string done;
  std::string added;
  bool operator==(const Edit&) const = default;
};

class ChatScreen {
 public:
  // The caller's name as the door information record holds it (code page
  // 437); lineText says for the sysop what the caller's line is ("telnet
  // 192.0.2.7:50312, UTF-8").
  ChatScreen(std::string_view callerName, int node, std::string_view lineText);

  // The whole screen, drawn anew.
  void Draw();
  // One key of a side: a character (code page 437) or a control.
  Edit Key(Side side, uint8_t ch);

  // Where the side types on: 1-based row and column.
  int CursorRow(Side side) const;
  int CursorColumn(Side side) const;
  // The side's unfinished row.
  const std::string& Row(Side side) const;
  // The hardware cursor where the sysop types.
  void PlaceCursor() const;

  // Characters a row takes.
  static constexpr size_t kRowRoom = 79;

 private:
  struct Pane {
    int top, bottom;  // rows of the screen
    uint8_t colour;
    int row;           // the row typed on
    std::string text;  // what it holds
  };
  Pane& PaneOf(Side side) { return side == Side::kSysop ? sysop_ : caller_; }
  const Pane& PaneOf(Side side) const { return side == Side::kSysop ? sysop_ : caller_; }
  void NewRow(Pane& p);
  void Wrap(Pane& p, uint8_t ch, Edit& e);
  void Erase(Pane& p, size_t n, Edit& e);
  void Append(Pane& p, std::string_view s, Edit& e);
  void DrawRule(int row, std::string_view label, uint8_t labelColour, std::string_view right);
  void DrawStatus(int row, std::string_view left, std::string_view right);

  std::string name_;
  int node_;
  std::string lineText_;
  Pane sysop_, caller_;
};

// A text of the record or the sysop's as it may be drawn and sent: the
// control characters as '?', at most `room` characters.
std::string Printable(std::string_view cp437, size_t room);

}  // namespace vnode::chat
