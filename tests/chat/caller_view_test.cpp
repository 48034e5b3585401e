// The caller's side of the chat: the screen as an ANSI terminal draws it
// (checked on libvterm), the stream a plain terminal gets, and the caller's
// bytes as keys.
#include <gtest/gtest.h>
#include <vterm.h>

#include <random>
#include <regex>

#include "platform/screen/screen.h"
#include "platform/uart/charset.h"
#include "tests/support/screen_rows.h"
#include "tests/support/screen_rows_vterm.h"
#include "tools/vireo-node/chat/caller_view.h"
#include "tools/vireo-node/chat/chat_screen.h"

namespace {

using vnode::chat::AnsiView;
using vnode::chat::CallerKeys;
using vnode::chat::ChatScreen;
using vnode::chat::Edit;
using vnode::chat::PlainView;
using vnode::chat::Side;

// A caller's terminal of 25 rows on a code page 437 line.
class Terminal {
 public:
  // The terminal is switched to UTF-8 because Receive translates the line's code page 437 bytes
  // before writing them. The screen layer has to be obtained and reset before cells are read from
  // it.
  Terminal() : vt_(vterm_new(25, 80)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Terminal() { vterm_free(vt_); }
  void Receive(const std::string& cp437) {
    std::string utf8;
    encoder_.Encode(reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size(), utf8);
    vterm_input_write(vt_, utf8.data(), utf8.size());
  }
  std::string Row(int row) { return test_support::VTermRow(screen_, row); }
  // The cell's colours as a PC attribute: the terminal's defaults as light
  // grey on black, bold as the bright half.
  uint8_t Attr(int row, int col) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    // A colour that is a terminal default or not a palette index yields the fallback: 7 for the
    // foreground, 0 for the background.
    auto index = [](const VTermColor& c, int otherwise) {
      return VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c) || !VTERM_COLOR_IS_INDEXED(&c)
                 ? otherwise
                 : c.indexed.idx;
    };
    // ANSI numbers red 1 and blue 4, the PC attribute the other way round, so the table swaps bits
    // 0 and 2: ANSI 3 becomes 6. The sequence 0;1;35;40 reads back as 0x0D: magenta 5 is the same
    // in both, and bold adds 8. Masking with 7 keeps bright palette entries inside the table.
    static constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int fg = kPcOfAnsi[index(cell.fg, 7) & 7] | (cell.attrs.bold ? 8 : 0);
    const int bg = kPcOfAnsi[index(cell.bg, 0) & 7];
    return static_cast<uint8_t>(bg << 4 | fg | (cell.attrs.blink ? 0x80 : 0));
  }
  // libvterm counts rows and columns from 0, the screen and the escape sequences from 1.
  void Cursor(int& row, int& col) {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    row = p.row + 1;
    col = p.col + 1;
  }

 private:
  VTerm* vt_;
  // Belongs to vt_ and goes with it in vterm_free, so it is not freed separately.
  VTermScreen* screen_;
  pc::uart::Cp437Encoder encoder_;
};

// The expected text in the same encoding Terminal::Row returns. The cast keeps characters above
// 0x7F from turning negative.
std::string Utf8Row(int row) {
  std::string s;
  for (char c : test_support::ScreenRow(row)) s += pc::screen::Cp437ToUtf8(static_cast<uint8_t>(c));
  return s;
}

struct Chat {
  ChatScreen screen{"Ann", 1, "telnet"};
  AnsiView view;
  Terminal terminal;
  Chat() {
    pc::screen::ResetForTest(pc::screen::Adapter::kVga, 25);
    screen.Draw();
  }
  // Whatever the view emits must also reach the terminal: later updates carry only differences, so
  // a dropped one would leave the two out of step.
  std::string Update() {
    std::string out = view.Update(screen.CursorRow(Side::kCaller), screen.CursorColumn(Side::kCaller));
    terminal.Receive(out);
    return out;
  }
};

TEST(AnsiView, TheCallersTerminalShowsTheScreenCellForCellThroughEveryKindOfChange) {
  Chat chat;
  chat.Update();
  // A fixed seed replays the same keystrokes on every run, so a failing step can be reproduced.
  std::mt19937 random(27);
  const std::string keys = "abcdefghij klmnop \x82\xc4\xb0\b\x7f\t\r\x18";
  for (int step = 0; step < 3000; ++step) {
    const Side side = random() % 2 ? Side::kSysop : Side::kCaller;
    chat.screen.Key(side, static_cast<uint8_t>(keys[random() % keys.size()]));
    // Updating on about one step in four lets several edits by both sides pile up into one
    // difference.
    if (random() % 4 == 0) chat.Update();
  }
  // The last keystrokes may not have been sent yet, and the comparison needs the terminal up to
  // date.
  chat.Update();
  for (int r = 1; r <= vnode::chat::kCallerRows; ++r) {
    ASSERT_EQ(chat.terminal.Row(r), Utf8Row(r)) << "row " << r;
    for (int c = 1; c <= 80; ++c) {
      // A blank's colour shows only as its background.
      const uint16_t cell = pc::screen::Cell(r, c);
      // A screen cell holds its attribute in the high byte and its character in the low byte.
      const uint8_t want = static_cast<uint8_t>(cell >> 8), got = chat.terminal.Attr(r, c);
      if ((cell & 0xFF) == ' ') ASSERT_EQ(got & 0x70, want & 0x70) << r << "," << c;
      else ASSERT_EQ(got, want) << r << "," << c;
    }
  }
  EXPECT_EQ(chat.terminal.Row(24), "") << "the sysop's status rows went to the caller";
  EXPECT_EQ(chat.terminal.Row(25), "");
  int row, col;
  chat.terminal.Cursor(row, col);
  EXPECT_EQ(row, chat.screen.CursorRow(Side::kCaller));
  EXPECT_EQ(col, chat.screen.CursorColumn(Side::kCaller));
}

// What the chat sends an ANSI caller is cursor moves, colours and
// printable characters only, whatever either side types: nothing typed can
// reach a terminal as a control or a sequence of its own.
bool OnlyMovesColoursAndText(const std::string& out) {
  // Two forms pass: a cursor position, or a colour that starts with a reset and names both
  // foreground and background, such as 0;1;35;40.
  static const std::regex kSequence("\x1b\\[(\\d+;\\d+H|0(;1)?(;5)?;3[0-7];4[0-7]m)");
  for (size_t i = 0; i < out.size();) {
    const auto b = static_cast<uint8_t>(out[i]);
    if (b >= 0x20 && b != 0x7F) {
      ++i;
      continue;
    }
    std::smatch m;
    // Sixteen bytes are enough, as the longest colour sequence, with bold and blink, takes 14. The
    // copy needs a name because the match results point into it.
    const std::string rest = out.substr(i, 16);
    // match_continuous ties the match to the ESC itself; without it a valid sequence further on
    // would excuse a bad one here.
    if (b != 0x1B || !std::regex_search(rest, m, kSequence, std::regex_constants::match_continuous)) return false;
    i += static_cast<size_t>(m.length(0));
  }
  return true;
}

TEST(AnsiView, AnyBytesTypedByEitherSideReachTheCallerAsTextOnly) {
  Chat chat;
  chat.Update();
  std::mt19937 random(437);
  // One filter serves the whole run, since an escape sequence is spread over several Feed calls.
  CallerKeys input;
  for (int step = 0; step < 20000; ++step) {
    const auto b = static_cast<uint8_t>(random());
    if (random() % 2) {
      std::string keys;
      input.Feed(b, keys);
      for (char k : keys) chat.screen.Key(Side::kCaller, static_cast<uint8_t>(k));
    } else {
      // The sysop's bytes skip the caller's filter, so ChatScreen gets raw controls here, ESC
      // included.
      chat.screen.Key(Side::kSysop, b);
    }
    if (random() % 8 == 0) {
      const std::string out = chat.Update();
      ASSERT_TRUE(OnlyMovesColoursAndText(out)) << "step " << step;
    }
  }
  for (int r = 1; r <= vnode::chat::kCallerRows; ++r) ASSERT_EQ(chat.terminal.Row(r), Utf8Row(r)) << "row " << r;
  EXPECT_NE(test_support::ScreenRow(25).find("Alt-X ends the chat"), std::string::npos) << "the typing left its panes";
}

TEST(AnsiView, TheFirstUpdateClearsTheTerminalAndTheNextSendOnlyWhatChanged) {
  Chat chat;
  const std::string first = chat.Update();
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(first.rfind(AnsiView::Leave(), 0), 0u) << "not cleared first";
  EXPECT_EQ(chat.Update(), "") << "nothing changed";
  chat.screen.Key(Side::kCaller, 'x');
  // The cursor is where the key goes already; only the colour changes.
  EXPECT_EQ(chat.Update(), "\x1b[0;1;35;40mx");
  chat.screen.Key(Side::kCaller, 'y');
  EXPECT_EQ(chat.Update(), "y");
  chat.screen.Key(Side::kSysop, 'S');
  // The sysop's letter needs a move to its pane and its own colour, then a move back to 13;3,
  // where the caller stands after typing x and y.
  EXPECT_EQ(chat.Update(), "\x1b[2;1H\x1b[0;1;32;40mS\x1b[13;3H");
  chat.screen.Key(Side::kCaller, '\b');
  // Erasing y writes a blank at column 2 in plain grey, which pushes the cursor to column 3, so a
  // second move brings it back.
  EXPECT_EQ(chat.Update(), "\x1b[13;2H\x1b[0;37;40m \x1b[13;2H");
}

TEST(AnsiView, NothingOnTheScreenReachesTheLineAsAControl) {
  pc::screen::ResetForTest(pc::screen::Adapter::kVga, 25);
  uint32_t at = 2 * 4;  // from column 5 on
  // The offset grows by 2 before each write, so the first control lands at byte 10, column 6, and
  // the five fill columns 6 to 10. Each is expected on the line as a space.
  for (uint16_t c : {0x1B, 0x07, 0x0D, 0x7F, 0x00})
    pc::screen::WriteWord(pc::screen::DisplayedSegment(), at += 2, 0x0700 | c);
  AnsiView view(1);
  EXPECT_EQ(view.Update(1, 1), std::string(AnsiView::Leave()) + "\x1b[1;6H     \x1b[1;1H");
}

TEST(PlainView, TheCallersTypingIsEchoedAndTheSysopsRowsComeAsLinesOfTheirOwn) {
  struct Case {
    Side side;
    // In order: how many characters to erase, whether the row ended, the finished row's text, and
    // what the new row starts with. In the wrap case 3 erases remove "wor", the line ends, and
    // "wor" is printed again below.
    Edit edit;
    // What the caller has typed on the current line. A finished sysop row has to wipe it and print
    // it again afterwards: "my" costs two erases and returns after "Sysop: hello".
    const char* callerRow;
    std::string out;
  } cases[] = {
      {Side::kCaller, {0, false, "", "a"}, "a", "a"},
      {Side::kCaller, {2, false, "", ""}, "", "\b \b\b \b"},
      {Side::kCaller, {0, true, "done", ""}, "", "\r\n"},
      {Side::kCaller, {3, true, "a b", "wor"}, "wor", "\b \b\b \b\b \b\r\nwor"},
      {Side::kSysop, {0, false, "", "x"}, "half", ""},  // shown once the row is done
      {Side::kSysop, {0, true, "hello", ""}, "", "Sysop: hello\r\n"},
      {Side::kSysop, {0, true, "", ""}, "", "Sysop:\r\n"},
      {Side::kSysop, {0, true, "hello", ""}, "my", "\b \b\b \bSysop: hello\r\nmy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(PlainView::Apply(c.side, c.edit, c.callerRow), c.out);
  }
}

TEST(PlainView, AnyBytesTypedByEitherSideReachAPlainCallerAsTextBackspacesAndLineEnds) {
  pc::screen::ResetForTest(pc::screen::Adapter::kVga, 25);
  ChatScreen screen("Pat", 1, "");
  screen.Draw();
  std::mt19937 random(80);
  CallerKeys input;
  std::string out;
  for (int step = 0; step < 20000; ++step) {
    const auto b = static_cast<uint8_t>(random());
    std::string keys(1, static_cast<char>(b));
    const Side side = random() % 2 ? Side::kCaller : Side::kSysop;
    // For the caller the raw byte is replaced by what the filter lets through, which may be
    // nothing.
    if (side == Side::kCaller) {
      keys.clear();
      input.Feed(b, keys);
    }
    for (char k : keys)
      out += PlainView::Apply(side, screen.Key(side, static_cast<uint8_t>(k)), screen.Row(Side::kCaller));
  }
  // The whole stream is checked at the end, so a CR and its LF are seen together even if separate
  // calls produced them.
  for (size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<uint8_t>(out[i]);
    const bool lineEnd = b == '\r' && i + 1 < out.size() && out[i + 1] == '\n';
    const bool afterCr = b == '\n' && i > 0 && out[i - 1] == '\r';
    ASSERT_TRUE((b >= 0x20 && b != 0x7F) || b == '\b' || lineEnd || afterCr) << "byte " << int(b) << " at " << i;
  }
}

TEST(CallerKeys, TerminalSequencesAreLeftOutAndEveryLineEndIsOneEnter) {
  struct Case {
    // A std::string rather than a char pointer, because two inputs contain a NUL and need an
    // explicit length.
    std::string in;
    std::string keys;
  } cases[] = {
      {"hi", "hi"},
      {"a\rb", "a\rb"},
      {"a\r\nb", "a\rb"},
      {std::string("a\r\0b", 4), "a\rb"},
      {"a\nb", "a\rb"},
      {"a\r\r", "a\r\r"},
      {"\n\n", "\r\r"},
      {"\x1b[A\x1b[1;5Cx", "x"},  // cursor keys
      {"\x1bOPx", "x"},           // F1 of a VT100
      {"\x1b[11~y", "y"},         // F1 of an xterm
      {"\x1bx", "x"},             // a lone ESC
      {"\x1b[\x08z", "\bz"},      // a sequence cut short by a control
      {"\b\x7f\t\x18", "\b\x7f\t\x18"},
      {std::string("\0", 1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // A fresh filter for each case: a CR remembered from "a\r\r" could otherwise swallow the first
    // LF of "\n\n".
    CallerKeys keys;
    std::string out;
    for (char b : c.in) keys.Feed(static_cast<uint8_t>(b), out);
    EXPECT_EQ(out, c.keys);
  }
}

}  // namespace
