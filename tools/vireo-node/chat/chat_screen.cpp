/*
 * Keeps a two-pane chat in video memory and reports what each key did to its side's row. Key picks
 * the side's pane and passes the work to Append, Erase, Wrap and NewRow, which change the screen
 * cells and the pane's text in step and note the change in an Edit. The length of that text also
 * gives the cursor's column, so cells and text must not drift apart. Finished rows live on in
 * video memory alone; a pane holds just its unfinished one.
 */
#include "tools/vireo-node/chat/chat_screen.h"

#include <algorithm>

#include "platform/screen/screen.h"

namespace vnode::chat {
namespace {

constexpr uint8_t kRuleColour = 0x03;
constexpr uint8_t kStatusColour = 0x1F;  // as the door's status bar comes by default
constexpr uint8_t kBlankColour = 0x07;
constexpr uint8_t kRule = 0xC4;  // ─
constexpr int kColumns = pc::screen::kColumns;
constexpr int kSysopTop = 2, kSysopBottom = 11, kCallerTop = 13, kCallerBottom = 22;
constexpr size_t kTabStop = 8;
constexpr uint8_t kBs = 8, kTab = 9, kCr = 13, kCtrlU = 21, kCtrlX = 24, kDel = 127;

// Two bytes a cell, from 1-based positions: row 2, column 1 is (1 * 80 + 0) * 2 = 160.
uint32_t Offset(int row, int col) { return static_cast<uint32_t>((row - 1) * kColumns + (col - 1)) * 2; }

void Put(int row, int col, uint8_t ch, uint8_t colour) {
  pc::screen::WriteWord(pc::screen::DisplayedSegment(), Offset(row, col), static_cast<uint16_t>(colour << 8 | ch));
}

void Text(int row, int col, std::string_view s, uint8_t colour) {
  for (size_t i = 0; i < s.size() && col + static_cast<int>(i) <= kColumns; ++i)
    Put(row, col + static_cast<int>(i), static_cast<uint8_t>(s[i]), colour);
}

void BlankRow(int row, int from, uint8_t colour) {
  // Past the last column the count below would reach zero and then go negative, which the unsigned
  // cast would turn into a huge fill.
  if (from > kColumns) return;
  pc::screen::FillWords(pc::screen::DisplayedSegment(), Offset(row, from), static_cast<uint32_t>(kColumns - from + 1),
                        static_cast<uint16_t>(colour << 8 | ' '));
}

}  // namespace

std::string Printable(std::string_view cp437, size_t room) {
  std::string out(cp437.substr(0, room));
  // Without the cast, code page 437 bytes from 0x80 up would be negative where char is signed, and
  // become '?' too.
  for (char& c : out)
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

ChatScreen::ChatScreen(std::string_view callerName, int node, std::string_view lineText)
    : name_(Printable(callerName, 40)),
      node_(node),
      lineText_(Printable(lineText, 60)),
      sysop_{kSysopTop, kSysopBottom, kSysopColour, kSysopTop, {}},
      caller_{kCallerTop, kCallerBottom, kCallerColour, kCallerTop, {}} {}

void ChatScreen::DrawRule(int row, std::string_view label, uint8_t labelColour, std::string_view right) {
  for (int c = 1; c <= kColumns; ++c) Put(row, c, kRule, kRuleColour);
  if (!label.empty()) {
    Put(row, 3, ' ', kRuleColour);
    Text(row, 4, label, labelColour);
    Put(row, 4 + static_cast<int>(label.size()), ' ', kRuleColour);
  }
  if (!right.empty()) {
    // "node 5" is 6 long, so it starts at 80 - 2 - 6 = 72 and ends at 77, with spaces at 71 and 78
    // and two cells of rule after it.
    const int at = kColumns - 2 - static_cast<int>(right.size());
    Put(row, at - 1, ' ', kRuleColour);
    Text(row, at, right, kRuleColour);
    Put(row, at + static_cast<int>(right.size()), ' ', kRuleColour);
  }
}

void ChatScreen::DrawStatus(int row, std::string_view left, std::string_view right) {
  BlankRow(row, 1, kStatusColour);
  Text(row, 2, left, kStatusColour);
  const int at = kColumns - static_cast<int>(right.size());
  // The right text gives way when it would touch the left: 50 characters on the left end at column
  // 51, so a right text of 60, starting at 20, is left out.
  if (at > 2 + static_cast<int>(left.size())) Text(row, at, right, kStatusColour);
}

void ChatScreen::Draw() {
  for (int r = 1; r <= kScreenRows; ++r) BlankRow(r, 1, kBlankColour);
  DrawRule(1, "Sysop", kSysopColour, "node " + std::to_string(node_));
  DrawRule(kCallerTop - 1, name_.empty() ? "Caller" : name_, kCallerColour, "");
  DrawRule(kCallerBottom + 1, "", kRuleColour, "");
  DrawStatus(kScreenRows - 1, "Chat with " + (name_.empty() ? std::string("the caller") : name_), lineText_);
  DrawStatus(kScreenRows, "Alt-X ends the chat; the caller is then back at the BBS", "");
  // Finished rows cannot be brought back here, as the panes do not hold them.
  for (const Pane* p : {&sysop_, &caller_}) Text(p->row, 1, p->text, p->colour);
}

void ChatScreen::NewRow(Pane& p) {
  if (p.row < p.bottom) {
    ++p.row;
  } else {
    const uint16_t segment = pc::screen::DisplayedSegment();
    // From the top down, so that each row is copied up before it is itself overwritten.
    for (int r = p.top; r < p.bottom; ++r) pc::screen::CopyWords(segment, Offset(r, 1), Offset(r + 1, 1), kColumns);
  }
  BlankRow(p.row, 1, kBlankColour);
  p.text.clear();
}

void ChatScreen::Erase(Pane& p, size_t n, Edit& e) {
  // Capped so that erasing on an empty row does nothing and `erased` counts only characters that
  // were there.
  n = std::min(n, p.text.size());
  p.text.resize(p.text.size() - n);
  BlankRow(p.row, static_cast<int>(p.text.size()) + 1, kBlankColour);
  e.erased += n;
}

void ChatScreen::Append(Pane& p, std::string_view s, Edit& e) {
  // Drawn before the text grows, since its old length gives the starting column. The caller sees
  // to it that s fits the row.
  Text(p.row, static_cast<int>(p.text.size()) + 1, s, p.colour);
  p.text += s;
  e.added += s;
}

// The key after a full row: a space only ends the row; a word that was
// being typed goes on, whole, at the start of the next.
void ChatScreen::Wrap(Pane& p, uint8_t ch, Edit& e) {
  // With a full row ending in "hello wor" and the key 'l', "wor" is erased (erased = 3), `done`
  // ends in "hello" and the new row begins with "worl". A row without a space is finished whole,
  // and the key alone starts the next.
  std::string word;
  const size_t space = p.text.rfind(' ');
  if (ch != ' ' && space != std::string::npos) {
    word = p.text.substr(space + 1);
    Erase(p, word.size(), e);
    p.text.pop_back();  // the space stays on the screen only
  }
  e.rowDone = true;
  e.done = p.text;
  NewRow(p);
  if (ch != ' ') Append(p, word + static_cast<char>(ch), e);
}

// Control codes not handled below, such as LF and ESC, change nothing and give an empty Edit.
Edit ChatScreen::Key(Side side, uint8_t ch) {
  Pane& p = PaneOf(side);
  Edit e;
  if (ch == kBs || ch == kDel) {
    Erase(p, 1, e);
  } else if (ch == kCtrlX || ch == kCtrlU) {
    Erase(p, p.text.size(), e);
  } else if (ch == kCr) {
    e.rowDone = true;
    // Copied before NewRow, which clears the text.
    e.done = p.text;
    NewRow(p);
  } else if (ch == kTab) {
    // After 5 characters this gives 3 spaces; after 75 the stop is 5 away but only 4 fit, and on a
    // full row it is 0, so TAB never wraps.
    const size_t n = std::min(kTabStop - p.text.size() % kTabStop, kRowRoom - p.text.size());
    Append(p, std::string(n, ' '), e);
  } else if (ch >= 0x20) {
    if (p.text.size() < kRowRoom) Append(p, std::string_view(reinterpret_cast<const char*>(&ch), 1), e);
    else Wrap(p, ch, e);
  }
  return e;
}

int ChatScreen::CursorRow(Side side) const { return PaneOf(side).row; }
// A full row of 79 puts this at 80, still on the screen.
int ChatScreen::CursorColumn(Side side) const { return static_cast<int>(PaneOf(side).text.size()) + 1; }
const std::string& ChatScreen::Row(Side side) const { return PaneOf(side).text; }

void ChatScreen::PlaceCursor() const {
  pc::screen::SetCursorShape(6, 7);
  pc::screen::SetCursorPosition(CursorRow(Side::kSysop) - 1, CursorColumn(Side::kSysop) - 1);
}

}  // namespace vnode::chat
