// The console's text window. Its cursor is the adapter's hardware cursor, as
// on the PC: a BIOS call that moves the cursor moves the console's too, so
// output goes on wherever the program last placed it.
#include <algorithm>
#include <atomic>

#include "platform/console/console.h"
#include "platform/screen/screen.h"

namespace pc::console {
namespace {

constexpr uint8_t kBell = 7, kBs = 8, kLf = 10, kCr = 13;

struct Console {
  // Screen coordinates, 1-based, inclusive.
  int left = 1, top = 1, right = screen::kColumns, bottom = 25;
  uint8_t attr = 0x07;
};

Console gCon;

struct Pos {
  int col, row;  // screen, 1-based
};

Pos Cursor() {
  uint8_t s, e;
  int row, col;
  screen::GetCursor(s, e, row, col);
  return {col + 1, row + 1};
}

void PlaceAt(Pos p) { screen::SetCursorPosition(p.row - 1, p.col - 1); }

uint32_t Offset(int row, int col) { return static_cast<uint32_t>((row - 1) * screen::kColumns + (col - 1)) * 2; }

void Put(int row, int col, uint16_t cell) {
  if (row < 1 || row > screen::Rows() || col < 1 || col > screen::kColumns) return;
  screen::WriteWord(screen::DisplayedSegment(), Offset(row, col), cell);
}

uint16_t Blank() { return static_cast<uint16_t>(gCon.attr << 8 | ' '); }

// Blanks from column `from` to the window's right edge of one row.
void BlankRow(int row, int from) {
  if (row < 1 || row > screen::Rows() || from > gCon.right) return;
  screen::FillWords(screen::DisplayedSegment(), Offset(row, from), static_cast<uint32_t>(gCon.right - from + 1),
                    Blank());
}

// The window's lines move up one, a row at a time as the BIOS scroll does.
void ScrollUp() {
  const uint16_t segment = screen::DisplayedSegment();
  const auto width = static_cast<uint32_t>(gCon.right - gCon.left + 1);
  const int last = std::min(gCon.bottom, screen::Rows());
  for (int r = gCon.top; r < last; ++r) screen::CopyWords(segment, Offset(r, gCon.left), Offset(r + 1, gCon.left), width);
  BlankRow(gCon.bottom, gCon.left);
}

// One line down from p, scrolling when p is on the window's last line.
void LineDown(Pos& p) {
  if (p.row == gCon.bottom) ScrollUp();
  else if (p.row < screen::Rows()) ++p.row;
}

}  // namespace

void InstallKeyboard();  // keyboard.cpp

void Init() {
  InstallKeyboard();
  gCon = Console{};
  gCon.bottom = screen::Rows();
  PlaceAt({1, 1});
}

void Window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > screen::kColumns || bottom > screen::Rows() || left > right || top > bottom) return;
  gCon.left = left;
  gCon.top = top;
  gCon.right = right;
  gCon.bottom = bottom;
  PlaceAt({left, top});
}

int WindowLeft() { return gCon.left; }
int WindowTop() { return gCon.top; }
int WindowBottom() { return gCon.bottom; }

void ClrScr() {
  for (int r = gCon.top; r <= gCon.bottom; ++r) BlankRow(r, gCon.left);
  PlaceAt({gCon.left, gCon.top});
}

void ClrEol() {
  Pos p = Cursor();
  BlankRow(p.row, std::max(p.col, 1));
}

void GotoXY(int x, int y) {
  if (x < 1 || y < 1) return;
  int col = gCon.left + x - 1, row = gCon.top + y - 1;
  if (col > gCon.right || row > gCon.bottom) return;
  PlaceAt({col, row});
}

int WhereX() { return Cursor().col - gCon.left + 1; }
int WhereY() { return Cursor().row - gCon.top + 1; }

void Write(uint8_t b) {
  Pos p = Cursor();
  switch (b) {
    case kCr:
      p.col = gCon.left;
      break;
    case kLf:
      LineDown(p);
      break;
    case kBs:
      if (p.col > gCon.left) --p.col;
      break;
    case kBell:
      screen::Beep();
      return;
    default:
      Put(p.row, p.col, static_cast<uint16_t>(gCon.attr << 8 | b));
      if (++p.col > gCon.right) {
        p.col = gCon.left;
        LineDown(p);
      }
      break;
  }
  PlaceAt(p);
}

void Write(std::string_view s) {
  for (char c : s) Write(static_cast<uint8_t>(c));
}

void WriteLn() {
  Write(kCr);
  Write(kLf);
}

void WriteLn(std::string_view s) {
  Write(s);
  WriteLn();
}

void TextColor(uint8_t fg) { gCon.attr = static_cast<uint8_t>((gCon.attr & 0x70) | (fg & 0x8F)); }
void TextBackground(uint8_t bg) { gCon.attr = static_cast<uint8_t>((gCon.attr & 0x8F) | ((bg & 7) << 4)); }
void HighVideo() { gCon.attr |= 0x08; }
void LowVideo() { gCon.attr &= 0xF7; }
uint8_t TextAttr() { return gCon.attr; }
void SetTextAttr(uint8_t attr) { gCon.attr = attr; }

}  // namespace pc::console
