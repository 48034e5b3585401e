// An independent check of the mirror: what the caller receives, shown by a
// real terminal emulator, must put the same characters in the same places
// as the local console shows.
#include <vterm.h>

#include <functional>
#include <memory>
#include <string>

#include "doorkit/output.h"
#include "tests/doorkit/output_fixture.h"

namespace output_test {
namespace {

const std::string kEsc = "\x1b";

using pc::screen::AppendUtf8;

// The caller's terminal: an ANSI terminal with the PC character set, of as
// many rows as the local window has. Such terminals, unlike the VT100 that
// libvterm is, home the cursor on ESC [2J and save and restore it on ESC [s
// and ESC [u; libvterm is given its own words for these.
class CallerTerminal {
 public:
  explicit CallerTerminal(int rows) : rows_(rows), vt_(vterm_new(rows, 80), vterm_free) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_reset(screen_, 1);
  }

  void Receive(const std::string& cp437) {
    std::string utf8;
    for (unsigned char b : cp437) {
      if (b >= 0x80) AppendUtf8(utf8, pc::screen::Cp437ToUnicode(b));
      else utf8 += static_cast<char>(b);
    }
    Replace(utf8, kEsc + "[2J", kEsc + "[2J" + kEsc + "[H");
    Replace(utf8, kEsc + "[s", kEsc + "7");
    Replace(utf8, kEsc + "[u", kEsc + "8");
    vterm_input_write(vt_.get(), utf8.data(), utf8.size());
  }

  std::string Row(int row) const {  // 1-based, UTF-8, trailing blanks removed
    std::string s;
    for (int col = 0; col < 80; ++col) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{row - 1, col}, &cell);
      AppendUtf8(s, cell.chars[0] ? cell.chars[0] : U' ');
    }
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }

  void Cursor(int& row, int& col) const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    row = pos.row + 1;
    col = pos.col + 1;
  }

  int rows() const { return rows_; }

 private:
  static void Replace(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }

  int rows_;
  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  VTermScreen* screen_;
};

std::string LocalRow(int row) {
  std::string s;
  for (int col = 1; col <= 80; ++col) {
    AppendUtf8(s, pc::screen::Cp437ToUnicode(pc::screen::Cell(row, col) & 0xFF));
  }
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string Box(int row, int col, int width, int height) {
  std::string s = kEsc + "[" + std::to_string(row) + ";" + std::to_string(col) + "H" + kEsc + "[1;34m";
  s += "\xC9" + std::string(width - 2, '\xCD') + "\xBB";
  for (int r = 1; r < height - 1; ++r) {
    s += kEsc + "[" + std::to_string(row + r) + ";" + std::to_string(col) + "H\xBA";
    s += kEsc + "[" + std::to_string(width - 2) + "C\xBA";
  }
  s += kEsc + "[" + std::to_string(row + height - 1) + ";" + std::to_string(col) + "H";
  s += "\xC8" + std::string(width - 2, '\xCD') + "\xBC";
  return s;
}

// A pager's screen: art with box characters and positioning, colour-coded
// menu lines, a prompt with typed and erased keys.
void DrawMenuScreen() {
  WriteColour("@CLS@");
  WriteRaw(Box(2, 10, 44, 7));
  WriteRaw(kEsc + "[4;14H");
  WriteColour("@X0EPager @X0F\xC4 @X0Bpage your @X1Fsysop@X07");
  WriteRaw(kEsc + "[6;14H" + kEsc + "[0;31m\xDB\xDB\xB2\xB2\xB1\xB1\xB0\xB0" + kEsc + "[0m");
  WriteRaw(kEsc + "[10;1H");
  const char* names[] = {"Sysop One", "Co \x80lise", "Night Owl", "R\201diger", "Moderator"};
  for (int i = 0; i < 5; ++i) {
    WriteColourLn("@X07 [@X0F" + std::to_string(i + 1) + "@X07] @X0A" + names[i]);
  }
  WriteRaw(kEsc + "[s" + kEsc + "[12;60H" + kEsc + "[1;33m\xDA\xC4\xC4\xBF" + kEsc + "[B" + kEsc +
           "[4D\xC0\xC4\xC4\xD9" + kEsc + "[u");
  WriteColourLn("");
  WriteColour("@X0CWho do you want to page? @X07");
  WriteRaw("4");
  WriteRaw("x");
  Backspace(1);
  WriteRaw(kEsc + "[2A" + kEsc + "[5Cup" + kEsc + "[3B");
  WriteRaw(kEsc + "[20;1Hjunk to erase" + kEsc + "[20;5H" + kEsc + "[K");
  WriteRaw(kEsc + "[21;1H");
  WriteColour("@X1F" + std::string(95, '=') + "@X07 wrapped");
}

// Enough lines to scroll the window, some of them several to one text.
void ScrollTheScreen() {
  WriteColour("@CLS@");
  for (int i = 1; i <= 22; ++i) WriteColourLn("@X0" + std::string(1, "123456789ABCDEF"[i % 15]) + "line " + std::to_string(i));
  WriteColour("a\r\nb\r\nc\r\n");
  WriteRawLn("raw d");
  WriteColour("@X0E" + std::string(85, '\xB0') + "\r\n");
  WriteColourLn("last @home line");
  WriteColour("x\r\ny\r\nz\r\n");
  WriteColour("> ");
}

class OracleTest : public OutputTest {
 protected:
  static void Compare(const std::function<void()>& screen, bool bar);
};

void OracleTest::Compare(const std::function<void()>& screen, bool bar) {
  Reset();
  if (bar) {
    SetDoorFlag(kDiStatusBarFlag, true);
    pc::console::Window(1, 3, 80, DoorSession.ConsoleRows);
  }
  const int top = bar ? 3 : 1;
  CallerTerminal caller(DoorSession.ConsoleRows - top + 1);
  screen();
  std::string sent(SentBytes().begin(), SentBytes().end());
  caller.Receive(sent);

  int nonEmpty = 0;
  for (int row = 1; row <= caller.rows(); ++row) {
    EXPECT_EQ(LocalRow(row + top - 1), caller.Row(row)) << "caller row " << row;
    nonEmpty += !caller.Row(row).empty();
  }
  EXPECT_GT(nonEmpty, 10) << "the art reached the caller";
  int row, col;
  caller.Cursor(row, col);
  EXPECT_EQ(DoorSession.OutRow, row + top - 1);
  EXPECT_EQ(DoorSession.OutCol, col);
}

TEST_F(OracleTest, CallerSeesTheMirroredMenuScreen) {
  for (bool bar : {false, true}) {
    SCOPED_TRACE(bar ? "status bar" : "no status bar");
    Compare(DrawMenuScreen, bar);
  }
}

TEST_F(OracleTest, CallerSeesTheMirroredScrolling) {
  for (bool bar : {false, true}) {
    SCOPED_TRACE(bar ? "status bar" : "no status bar");
    Compare(ScrollTheScreen, bar);
  }
}

}  // namespace
}  // namespace output_test
