// Door terminal output. Everything for the caller goes through SendRaw;
// colour-code output mirrors itself locally with direct video writes at the
// door's own output cursor, raw output through the ANSI renderer in the
// console window.
#include "doorkit/output.h"

#include <string_view>

#include "doorkit/ansi.h"
#include "doorkit/capture.h"
#include "doorkit/door_session.h"
#include "doorkit/helpers.h"
#include "doorkit/pause.h"
#include "platform/bios/bios.h"
#include "platform/console/console.h"
#include "serial/port.h"
#include "video/video.h"

ColourOutputRecord ColourOutput;

void ResetColourOutput() { ColourOutput = ColourOutputRecord{}; }

namespace {

constexpr uint8_t kCtrlA = 1;
constexpr uint8_t kBS = 8;
constexpr uint8_t kLF = 10;
constexpr uint8_t kCR = 13;
constexpr uint16_t kDrainTicks = 100;
constexpr int kScreenColumns = 80;

struct BackgroundRow {
  char code;
  std::string_view sequence;
  uint8_t colour;
};

// Every background sequence starts with a reset; its blue foreground is
// overwritten by the foreground sequence that follows it.
constexpr BackgroundRow kBackgrounds[] = {
    {'0', "\x1b[0m", 0},       {'1', "\x1b[0;34;44m", 1}, {'2', "\x1b[0;34;42m", 2}, {'3', "\x1b[0;34;46m", 3},
    {'4', "\x1b[0;34;41m", 4}, {'5', "\x1b[0;34;45m", 5}, {'6', "\x1b[0;34;43m", 6}, {'7', "\x1b[0;34;47m", 7},
};

struct ForegroundRow {
  char code;
  uint8_t colour;
  std::string_view sequence;
  bool resendBackground;  // its bold must be undone by the next background
};

constexpr ForegroundRow kForegrounds[] = {
    {'0', 0, "\x1b[30m", false},   {'1', 1, "\x1b[34m", false},   {'2', 2, "\x1b[32m", false},
    {'3', 3, "\x1b[36m", false},   {'4', 4, "\x1b[31m", false},   {'5', 5, "\x1b[35m", false},
    {'6', 6, "\x1b[33m", false},   {'7', 7, "\x1b[37m", false},   {'8', 8, "\x1b[1;30m", false},
    {'9', 9, "\x1b[1;34m", false}, {'A', 10, "\x1b[1;32m", true}, {'B', 11, "\x1b[1;36m", true},
    {'C', 12, "\x1b[1;31m", true}, {'D', 13, "\x1b[1;35m", true}, {'E', 14, "\x1b[1;33m", true},
    {'F', 15, "\x1b[0;1m", true},
};

bool StatusBarShown() { return DoorFlag(kDiStatusBarFlag); }

void QueueByte(uint8_t b) { PortOperations.PutChar(DoorSession.DoorPort, b); }

void BackgroundStep(uint8_t c) {
  if (!ColourOutput.LastBackground.empty() && ColourOutput.LastBackground[0] == c) return;
  for (const BackgroundRow& row : kBackgrounds) {
    if (static_cast<uint8_t>(row.code) != c) continue;
    ColourOutput.LastBackground = std::string_view(&row.code, 1);
    SendRaw(row.sequence);
    pc::console::TextBackground(row.colour);
    return;
  }
}

void ForegroundStep(uint8_t f) {
  for (const ForegroundRow& row : kForegrounds) {
    if (static_cast<uint8_t>(row.code) != f) continue;
    pc::console::TextColor(row.colour);
    SendRaw(row.sequence);
    if (row.resendBackground) ColourOutput.LastBackground = " ";
    return;
  }
}

// The caller's screen is cleared and the cursor homed, as the console's is:
// a BBS terminal homes on ESC [2J alone, but terminals of the xterm family
// leave the cursor where it was and the art would be drawn from there.
void ClearScreen() {
  pc::console::ClrScr();
  SendRaw("\x1b[2J\x1b[H");
  DoorSession.OutCol = 1;
  DoorSession.OutRow = StatusBarShown() ? 3 : 1;
}

// One line up for the whole window. Direct writes leave the console cursor
// behind the output cursor (a CR moves only the latter), so the cursor is
// put on the window's last line first: the line end then scrolls exactly
// once, as the caller's terminal does.
void ScrollWindow() {
  int lastLine = pc::console::WindowBottom() - pc::console::WindowTop() + 1;
  pc::console::GotoXY(1, lastLine);
  pc::console::WriteLn();
}

void DrawPlainByte(uint8_t b) {
  uint8_t attr = pc::console::TextAttr();
  switch (b) {
    case kLF: break;
    case kCR:
      ++DoorSession.OutRow;
      DoorSession.OutCol = 1;
      break;
    case kBS:
      // At column 1 there is nothing to the left on this row to erase.
      if (DoorSession.OutCol > 1) {
        --DoorSession.OutCol;
        WriteStringAttr(" ", DoorSession.OutRow, DoorSession.OutCol, attr);
      }
      break;
    default:
      WriteStringAttr(std::string_view(reinterpret_cast<const char*>(&b), 1), DoorSession.OutRow, DoorSession.OutCol,
                      attr);
      ++DoorSession.OutCol;
      break;
  }
  bool wrapped = false;
  if (DoorSession.OutCol > kScreenColumns) {
    DoorSession.OutCol = 1;
    ++DoorSession.OutRow;
    wrapped = true;
  }
  if (DoorSession.OutRow > DoorSession.ConsoleRows) {
    DoorSession.OutRow = DoorSession.ConsoleRows;
    DoorSession.OutCol = 1;
    ScrollWindow();
  } else if (wrapped) {
    pc::console::WriteLn();
  }
}

// CR LF on a copy; what does not fit in 255 bytes is dropped.
Text WithLineEnd(const Text& text) { return text + "\r\n"; }

}  // namespace

void SendRaw(const Text& text) {
  if (!DoorFlag(kDiLocalFlag) && DoorSession.DoorPort != nullptr) {
    for (size_t i = 0; i < text.size(); ++i) {
      uint8_t b = text[i];
      // A BS goes out as three bytes, and PutChar drops what finds the
      // buffer full: the drain waits for room for all of them.
      const uint16_t needed = b == kBS ? 3 : 1;
      if (OutputFree(DoorSession.DoorPort) < needed) DrainOutput(DoorSession.DoorPort, kDrainTicks);
      if (b == kBS) {
        QueueByte(kBS);
        QueueByte(' ');
        QueueByte(kBS);
      } else {
        QueueByte(b);
      }
    }
  }
  if (DoorFlag(kDiCaptureFlag)) CaptureAppend(text);
}

void WriteRaw(const Text& text) {
  SendRaw(text);
  for (size_t i = 0; i < text.size(); ++i) AnsiFeed(text[i]);
  DoorSession.OutCol = static_cast<uint8_t>(pc::console::WhereX());
  DoorSession.OutRow = static_cast<uint8_t>(pc::console::WhereY() + (StatusBarShown() ? 2 : 0));
}

void WriteRawLn(const Text& text) { WriteRaw(WithLineEnd(text)); }

void WritePlain(const Text& text) {
  SendRaw(text);
  for (size_t i = 0; i < text.size(); ++i) DrawPlainByte(text[i]);
}

void WriteColour(const Text& original) {
  // A copy, as a value parameter would be: while a pause prompt in this text
  // waits, the sysop's keys run and write colour-code output of their own,
  // and what was passed in must not change under the scan.
  const Text text = original;  // NOLINT(performance-unnecessary-copy-initialization)
  const size_t n = text.size();

  HideCursor();
  ColourOutput.TextCount = 0;
  size_t i = 0;
  while (i < n) {
    uint8_t b = text[i];
    if (b == '@' && i + 1 < n && (text[i + 1] == 'X' || text[i + 1] == 'x')) {
      // Asked at every code: the sysop may switch the mode with Alt-A while
      // a pause prompt inside this text waits.
      if (DoorSession.GraphicsMode == "ANS") {
        if (i + 2 < n) BackgroundStep(text[i + 2]);
        if (i + 3 < n) ForegroundStep(text[i + 3]);
      }
      i += 4;
    } else if (b == '@' && i + 1 < n) {
      size_t end = i + 1;
      while (end < n && text[end] != '@' && text[end] != ' ') ++end;
      if (end < n) ++end;  // the closing "@" or space belongs to the token
      Text token = UpperCase(text.view().substr(i, end - i));
      std::string_view v = token.view();
      if (v.find(":A") != std::string_view::npos || v.find(":B") != std::string_view::npos) {
        token.truncate(v.find(':'));
        token += '@';
      }
      if (token == "@CLS@") {
        ClearScreen();
      } else {
        WritePlain(token);
        ColourOutput.TextCount = static_cast<uint8_t>(ColourOutput.TextCount + token.size());
      }
      i = end;
    } else if (b == kCtrlA) {
      ShowCursor();
      PausePrompt();
      HideCursor();
      ++i;
    } else {
      WritePlain(std::string_view(reinterpret_cast<const char*>(&b), 1));
      ++ColourOutput.TextCount;
      ++i;
    }
  }
  PlaceCursor(DoorSession.OutCol, DoorSession.OutRow);
  ShowCursor();
}

void WriteColourLn(const Text& text) { WriteColour(WithLineEnd(text)); }

void Backspace(uint8_t count) {
  for (uint8_t k = 0; k < count; ++k) {
    pc::console::Write(kBS);
    pc::console::Write(' ');
    pc::console::Write(kBS);
    SendRaw("\b \b");
  }
  DoorSession.OutCol = static_cast<uint8_t>(pc::console::WhereX());
}

void HideCursor() {
  pc::bios::Regs r;
  r.ax = 0x0100;
  r.cx = 0x2000;  // start line 32: bit 5 turns the cursor off
  pc::bios::Int10(r);
}

void ShowCursor() {
  pc::bios::Regs r;
  r.ax = 0x0100;
  r.cx = 0x0607;
  pc::bios::Int10(r);
}

void PlaceCursor(uint8_t column, uint8_t row) {
  pc::bios::Regs r;
  r.ax = 0x0200;
  r.bx = 0;  // page 0
  r.dx = static_cast<uint16_t>((row - 1) << 8 | ((column - 1) & 0xFF));
  pc::bios::Int10(r);
}
