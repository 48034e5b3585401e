// Shows the simulated PC's console at work: a framed screen in the sixteen
// colours, and every key typed at the local keyboard echoed with its BIOS
// (character, scan code) pair. F10 or Esc ends it.
#include <cstdio>
#include <string>

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/screen/screen.h"

namespace con = pc::console;

namespace {

// Corners are 1-based and inclusive, and the cursor is left on the bottom row, one cell short of
// the right edge.
void Frame(int left, int top, int right, int bottom) {
  con::GotoXY(left, top);
  con::Write(0xC9);
  for (int x = left + 1; x < right; ++x) con::Write(0xCD);
  con::Write(0xBB);
  for (int y = top + 1; y < bottom; ++y) {
    con::GotoXY(left, y);
    con::Write(0xBA);
    con::GotoXY(right, y);
    con::Write(0xBA);
  }
  con::GotoXY(left, bottom);
  con::Write(0xC8);
  // This edge also stops one column before right. The corner's byte offset counts two bytes a cell
  // across rows of 80: for right 80 and bottom 25 it is (24 * 80 + 79) * 2 = 3998.
  for (int x = left + 1; x < right; ++x) con::Write(0xCD);
  // The bottom-right corner would wrap and scroll; it goes straight into memory.
  pc::screen::WriteWord(pc::screen::DisplayedSegment(), static_cast<uint32_t>((bottom - 1) * 80 + (right - 1)) * 2,
                        static_cast<uint16_t>(con::TextAttr() << 8 | 0xBC));
}

void At(int x, int y, const std::string& s) {
  con::GotoXY(x, y);
  con::Write(s);
}

std::string Describe(uint16_t key) {
  uint8_t ch = key & 0xFF, scan = key >> 8;
  char buf[80];
  // Character 0 is tested first because then only the scan code tells the key. Control codes print
  // as caret letters: 1 + 64 gives ^A, while 127 needs its own case to give ^?.
  if (ch == 0) std::snprintf(buf, sizeof buf, "extended key      char   0  scan %3u", scan);
  else if (ch >= 32 && ch != 127) std::snprintf(buf, sizeof buf, "key '%c'           char %3u  scan %3u", ch, ch, scan);
  else std::snprintf(buf, sizeof buf, "control key ^%c    char %3u  scan %3u", ch == 127 ? '?' : ch + 64, ch, scan);
  return buf;
}

void Body() {
  int rows = pc::screen::Rows();
  con::TextBackground(1);
  con::TextColor(15);
  con::ClrScr();
  Frame(1, 1, 80, rows);
  con::TextColor(14);
  At(30, 2, " Vireo platform demo ");
  con::TextColor(7);
  At(4, 4, "The sixteen foreground colours on the eight backgrounds:");
  for (int bg = 0; bg < 8; ++bg) {
    con::GotoXY(4, 5 + bg);
    for (int fg = 0; fg < 16; ++fg) {
      con::TextBackground(static_cast<uint8_t>(bg));
      con::TextColor(static_cast<uint8_t>(fg));
      char cell[5];
      // Four characters and the terminating zero fill the five bytes exactly, so background 1 with
      // foreground 15 gives " 1F ".
      std::snprintf(cell, sizeof cell, " %X%X ", bg, fg);
      con::Write(cell);
    }
  }
  con::TextBackground(1);
  con::TextColor(11);
  At(4, 14, "Type keys; each shows its (character, scan code) pair. F10 or Esc ends.");
  // Adding 128 to the colour asks for blinking.
  con::TextColor(15 + 128);
  At(68, 2, " blink ");

  // From here output scrolls inside the frame, leaving the border and the colour table above it
  // alone.
  con::Window(4, 16, 77, rows - 1);
  con::TextBackground(0);
  con::TextColor(10);
  con::ClrScr();
  for (;;) {
    while (!con::KeyPressed()) {
    }
    uint16_t key = con::ReadKeyWord();
    con::WriteLn(Describe(key));
    uint8_t ch = key & 0xFF, scan = key >> 8;
    // The test follows the echo, so the ending key is shown too. Scan code 68 means F10 only when
    // the character is 0.
    if (ch == 27 || (ch == 0 && scan == 68)) break;
  }
}

}  // namespace

int main(int argc, char** argv) { return pc::dos::RunProgram(argc, argv, Body); }
