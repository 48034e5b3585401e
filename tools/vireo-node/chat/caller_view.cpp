#include "tools/vireo-node/chat/caller_view.h"

#include "platform/screen/screen.h"

namespace vnode::chat {
namespace {

constexpr int kColumns = pc::screen::kColumns;
constexpr uint16_t kBlank = 0x0720;
constexpr uint8_t kNul = 0, kLf = 10, kCr = 13, kEsc = 27;

// The PC's colour numbers (blue 1, green 2, red 4) in ANSI's order (red 1,
// green 2, blue 4).
constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

std::string Colour(uint8_t attr) {
  std::string s = "\x1b[0";
  if (attr & 0x08) s += ";1";
  if (attr & 0x80) s += ";5";
  s += ";3";
  s += kAnsiDigit[attr & 7];
  s += ";4";
  s += kAnsiDigit[(attr >> 4) & 7];
  return s + "m";
}

std::string CursorTo(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

}  // namespace

std::string AnsiView::Update(int cursorRow, int cursorCol) {
  std::string out;
  if (shown_.empty()) {
    out = Leave();
    shown_.assign(static_cast<size_t>(rows_) * kColumns, kBlank);
    colour_ = 0x07;
    row_ = col_ = 1;
  }
  for (int r = 1; r <= rows_; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      const uint16_t cell = pc::screen::Cell(r, c);
      uint16_t& shown = shown_[static_cast<size_t>(r - 1) * kColumns + static_cast<size_t>(c - 1)];
      if (cell == shown) continue;
      if (r != row_ || c != col_) out += CursorTo(r, c);
      const auto attr = static_cast<uint8_t>(cell >> 8);
      if (attr != colour_) out += Colour(attr);
      colour_ = attr;
      const auto ch = static_cast<uint8_t>(cell & 0xFF);
      // Nothing drawn on the screen may act as a control on the line.
      out += static_cast<char>(ch < 0x20 || ch == 0x7F ? ' ' : ch);
      shown = cell;
      row_ = r;
      col_ = c + 1;
      // Past the last column terminals differ: the next move is made anew.
      if (col_ > kColumns) row_ = 0;
    }
  if (cursorRow != row_ || cursorCol != col_) {
    out += CursorTo(cursorRow, cursorCol);
    row_ = cursorRow;
    col_ = cursorCol;
  }
  return out;
}

std::string PlainView::Apply(Side side, const Edit& edit, std::string_view callerRow) {
  std::string out;
  if (side == Side::kCaller) {
    for (size_t i = 0; i < edit.erased; ++i) out += "\b \b";
    if (edit.rowDone) out += "\r\n";
    return out + edit.added;
  }
  if (!edit.rowDone) return out;
  for (size_t i = 0; i < callerRow.size(); ++i) out += "\b \b";
  out += edit.done.empty() ? "Sysop:" : "Sysop: " + edit.done;
  out += "\r\n";
  return out += callerRow;
}

void CallerKeys::Feed(uint8_t b, std::string& keys) {
  switch (state_) {
    case State::kEsc:
      state_ = b == '[' ? State::kCsi : b == 'O' ? State::kSs3 : State::kText;
      if (state_ != State::kText) return;
      break;  // a lone ESC is dropped; the byte after it is a key of its own
    case State::kCsi:
      if (b >= 0x20 && b <= 0x3F) return;  // parameters and intermediates
      state_ = State::kText;
      if (b >= 0x40 && b <= 0x7E) return;  // the final byte
      break;
    case State::kSs3: state_ = State::kText; return;
    case State::kAfterCr:
      state_ = State::kText;
      if (b == kLf || b == kNul) return;
      break;
    case State::kText: break;
  }
  if (b == kEsc) {
    state_ = State::kEsc;
  } else if (b == kCr || b == kLf) {
    keys += static_cast<char>(kCr);
    if (b == kCr) state_ = State::kAfterCr;
  } else if (b != kNul) {
    keys += static_cast<char>(b);
  }
}

}  // namespace vnode::chat
