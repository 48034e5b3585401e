// The local ANSI renderer, driven through raw output as the door drives it.
#include <string>
#include <vector>

#include "tests/doorkit/output_fixture.h"

namespace output_test {
namespace {

// Being a std::string, it can be joined to the literals below with +, which two plain literals
// would not allow.
const std::string kEsc = "\x1b";

// One cursor movement: the start, the bytes written and the expected end. The status bar takes
// screen rows 1 and 2, so with it the window has 23 rows.
struct MoveCase {
  const char* name;
  bool bar;
  int startX, startY;  // window-relative
  std::string input;
  int x, y;  // window-relative afterwards
};

TEST_F(OutputTest, CursorPositionsAndMoves) {
  // Relative moves stop at the edge: 78 + 5 ends at column 80. Only the low byte of a parameter
  // counts, so 261 - 256 gives row 5. With the bar, a target below window row 23 is dropped whole:
  // row 30 is capped at 25, which is still outside, so the column does not change either.
  const MoveCase cases[] = {
      {"position", false, 1, 1, kEsc + "[5;10H", 10, 5},
      {"position below the bar", true, 1, 1, kEsc + "[5;10H", 10, 5},
      {"f is position too", false, 1, 1, kEsc + "[7;2f", 2, 7},
      {"home", false, 40, 12, kEsc + "[H", 1, 1},
      {"empty parameters", false, 40, 12, kEsc + "[;H", 1, 1},
      {"row only", false, 40, 12, kEsc + "[5H", 1, 5},
      {"zero is one", false, 40, 12, kEsc + "[0;0H", 1, 1},
      {"capped at the screen", false, 1, 1, kEsc + "[30;90H", 80, 25},
      {"capped position outside the window stays", true, 4, 4, kEsc + "[30;90H", 4, 4},
      {"low 8 bits of a parameter", false, 1, 1, kEsc + "[261;3H", 3, 5},
      {"forward to the edge", false, 78, 3, kEsc + "[5C", 80, 3},
      {"back to the edge", false, 3, 3, kEsc + "[5D", 1, 3},
      {"back one without a count", false, 3, 3, kEsc + "[D", 2, 3},
      {"zero counts one", false, 3, 3, kEsc + "[0C", 4, 3},
      {"up", false, 7, 9, kEsc + "[3A", 7, 6},
      {"up past the top", false, 7, 2, kEsc + "[9A", 7, 1},
      {"down", false, 7, 9, kEsc + "[2B", 7, 11},
      {"down to row 25", false, 7, 20, kEsc + "[9B", 7, 25},
      {"down beyond the window stays", true, 7, 20, kEsc + "[9B", 7, 20},
      {"down within the window", true, 7, 20, kEsc + "[3B", 7, 23},
      {"save and restore", false, 5, 6, kEsc + "[s" + kEsc + "[20;30H" + kEsc + "[u", 5, 6},
      {"restore before any save stays", false, 5, 6, kEsc + "[u", 5, 6},
      {"ESC and its byte vanish", false, 1, 1, kEsc + "x", 1, 1},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // The bar has to come before GotoXY, because it shifts the window from which the start
    // position is counted.
    if (c.bar) ShowBar();
    pc::console::GotoXY(c.startX, c.startY);
    WriteRaw(c.input);
    EXPECT_EQ(pc::console::WhereX(), c.x);
    EXPECT_EQ(pc::console::WhereY(), c.y);
    EXPECT_EQ(DoorSession.OutCol, c.x);
    // The session counts rows from the top of the screen and WhereY from the top of the window,
    // hence the two rows of difference under the bar.
    EXPECT_EQ(DoorSession.OutRow, c.y + (c.bar ? 2 : 0));
    EXPECT_EQ(Take(), c.input) << "the caller gets it unchanged";
  }
}

TEST_F(OutputTest, PositionBelowTheBarIsOnScreenRowSeven) {
  ShowBar();
  WriteRaw(kEsc + "[5;10H*");
  // A cell holds the character in its low byte and the attribute in its high byte; the mask leaves
  // the character.
  EXPECT_EQ(pc::screen::Cell(7, 10) & 0xFF, '*');
}

struct ColourCase {
  const char* name;
  // Attribute bytes: bits 0 to 2 are the foreground, bit 3 intensity, bits 4 to 6 the background
  // and bit 7 blink.
  uint8_t before;
  std::string input;
  uint8_t after;
};

TEST_F(OutputTest, ColourSequences) {
  // Parameters apply from left to right: from 0x07, 1 gives 0x0F, 33 gives 0x0E and 44 gives 0x1E.
  // Inverse on 0x9E swaps foreground 6 with background 1, drops bit 3 and keeps bit 7, which makes
  // 0xE1. Ten characters of "1;1;1;1;1;34" end just before the 34, so only the intensity arrives.
  const ColourCase cases[] = {
      {"yellow on blue", 0x07, kEsc + "[1;33;44m", 0x1E},
      {"reset", 0x9E, kEsc + "[0m", 0x07},
      {"no parameters change nothing", 0x1E, kEsc + "[m", 0x1E},
      {"an empty parameter resets", 0x1E, kEsc + "[;m", 0x07},
      {"inverse", 0x07, kEsc + "[7m", 0x70},
      {"inverse drops intensity, keeps blink", 0x9E, kEsc + "[7m", 0xE1},
      {"blink", 0x07, kEsc + "[5m", 0x87},
      {"foreground keeps intensity and background", 0x9E, kEsc + "[31m", 0x9C},
      {"every foreground", 0x00, kEsc + "[30m", 0x00},
      {"red", 0x00, kEsc + "[31m", 0x04},
      {"green", 0x00, kEsc + "[32m", 0x02},
      {"yellow", 0x00, kEsc + "[33m", 0x06},
      {"blue", 0x00, kEsc + "[34m", 0x01},
      {"magenta", 0x00, kEsc + "[35m", 0x05},
      {"cyan", 0x00, kEsc + "[36m", 0x03},
      {"white", 0x00, kEsc + "[37m", 0x07},
      {"backgrounds", 0x0F, kEsc + "[41m", 0x4F},
      {"background cyan", 0x0F, kEsc + "[46m", 0x3F},
      {"background keeps blink", 0x8F, kEsc + "[42m", 0xAF},
      {"unknown numbers", 0x07, kEsc + "[4;38;48;2m", 0x07},
      {"low 8 bits: 257 is 1", 0x07, kEsc + "[257m", 0x0F},
      {"low 8 bits: 286 is 30", 0x07, kEsc + "[286m", 0x00},
      {"parameters cut at ten characters", 0x07, kEsc + "[1;1;1;1;1;34m", 0x0F},
      {"a number too long for 32 bits is 0", 0x1E, kEsc + "[99999999999m", 0x07},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    pc::console::SetTextAttr(c.before);
    WriteRaw(c.input);
    EXPECT_EQ(pc::console::TextAttr(), c.after);
    // State 0 means that no sequence is open, so the final m was consumed even where it changed no
    // colour.
    EXPECT_EQ(AnsiRenderer.AnsiState, 0);
  }
}

TEST_F(OutputTest, ColourLockKeepsConsoleColours) {
  DoorSession.BbsConfig.Bytes[kCfgColourLock] = 1;
  pc::console::SetTextAttr(0x07);
  WriteRaw(kEsc + "[31mred");
  EXPECT_EQ(pc::console::TextAttr(), 0x07);
  // The r (0x72) stands in the first column with the old attribute: the sequence was still parsed
  // and left no text behind.
  EXPECT_EQ(pc::screen::Cell(1, 1), 0x0772);
  EXPECT_EQ(Take(), kEsc + "[31mred");
  WriteRaw(kEsc + "[3;4H");
  EXPECT_EQ(pc::console::WhereY(), 3) << "only colours are locked";
}

struct ClearCase {
  const char* name;
  // Each element is a separate write, so a sequence split between them works only if the renderer
  // keeps its state from one call to the next.
  std::vector<std::string> outputs;  // raw outputs, in order
  bool clearsWindow;
};

TEST_F(OutputTest, ClearingTheWindow) {
  // The clear compares 16 bits where colours use 8: 65538 is 65536 + 2 and clears, while 258 stays
  // 258 and does not.
  const ClearCase cases[] = {
      {"2J", {kEsc + "[2J"}, true},
      {"J", {kEsc + "[J"}, false},
      {"0J", {kEsc + "[0J"}, false},
      {"1J", {kEsc + "[1J"}, false},
      {"a 2 among others", {kEsc + "[0;2J"}, true},
      {"low 16 bits are 2", {kEsc + "[65538J"}, true},
      {"258 is not 2", {kEsc + "[258J"}, false},
      {"form feed", {"\f"}, true},
      {"split over two outputs", {kEsc, "[2J"}, true},
      {"split inside the parameters", {kEsc + "[", "2", "J"}, true},
  };
  for (bool bar : {false, true}) {
    for (const ClearCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (bar ? " (status bar)" : ""));
      Reset();
      if (bar) ShowBar();
      // Row n is filled with the nth letter, the bar's rows included, so an untouched row 1 still
      // reads as 80 times A.
      FillRows();
      pc::console::GotoXY(9, 9);
      pc::console::SetTextAttr(0x2A);
      for (const std::string& out : c.outputs) WriteRaw(out);
      int top = bar ? 3 : 1;
      if (c.clearsWindow) {
        for (int row = top; row <= 25; ++row) ASSERT_EQ(RowText(row), "") << row;
        // Cleared cells take the text attribute in force, here 0x2A, right to the last corner of
        // the screen.
        EXPECT_EQ(AttrAt(25, 80), 0x2A);
        EXPECT_EQ(pc::console::WhereX(), 1);
        EXPECT_EQ(pc::console::WhereY(), 1);
        EXPECT_EQ(DoorSession.OutRow, top);
      } else {
        // Window row 9 is screen row top + 8. Under the bar that is row 11, filled with K.
        EXPECT_EQ(RowText(top + 8), std::string(80, static_cast<char>('A' + top + 7)));
        EXPECT_EQ(pc::console::WhereX(), 9);
      }
      if (bar) {
        EXPECT_EQ(RowText(1), std::string(80, 'A')) << "the bar is never cleared";
      }
    }
  }
}

TEST_F(OutputTest, EraseLineFromTheCursor) {
  FillRows();
  pc::console::GotoXY(11, 4);
  pc::console::SetTextAttr(0x30);
  WriteRaw(kEsc + "[2K");
  // Columns 1 to 10 lie before the cursor and survive, although the parameter is 2.
  EXPECT_EQ(RowText(4), std::string(10, 'D')) << "parameters are ignored";
  EXPECT_EQ(AttrAt(4, 80), 0x30);
  EXPECT_EQ(RowText(5), std::string(80, 'E'));
}

TEST_F(OutputTest, UnknownBytesEndTheSequence) {
  // The question mark is not accepted after the bracket: it ends the sequence and is swallowed,
  // and the rest is plain text.
  WriteRaw(kEsc + "[?7h");
  EXPECT_EQ(RowText(1), "7h");
  WriteRaw("\r\n" + kEsc + "xA" + kEsc + "[" + kEsc + "[1m");
  EXPECT_EQ(RowText(2), "A[1m") << "ESC x vanishes; ESC ends a sequence unseen";
}

TEST_F(OutputTest, GroundBytesGoToTheConsole) {
  pc::console::SetTextAttr(0x1F);
  // The backspace only moves the cursor back; it is the c that overwrites the b.
  WriteRaw("ab\bc\r\nd");
  EXPECT_EQ(RowText(1), "ac");
  EXPECT_EQ(RowText(2), "d");
  EXPECT_EQ(AttrAt(2, 1), 0x1F);
  EXPECT_EQ(DoorSession.OutCol, 2);
  EXPECT_EQ(DoorSession.OutRow, 2);
}

TEST_F(OutputTest, ParametersOneByOne) {
  struct Case {
    const char* params;
    std::vector<int32_t> values;
  } cases[] = {
      {"12;5", {12, 5}},
      {"", {0}},
      {";7", {0, 7}},
      {"5;", {5}},
      {"1;;3", {1, 0, 3}},
      {"0042", {42}},
      {"9999999999", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    AnsiRenderer.AnsiParams = c.params;
    // Each call takes one parameter off the front of AnsiParams. A trailing semicolon adds no
    // further zero, so "5;" is used up after one call, while an empty string still yields one 0.
    for (int32_t v : c.values) EXPECT_EQ(NextAnsiParam(), v);
    EXPECT_TRUE(AnsiRenderer.AnsiParams.empty());
  }
}

TEST_F(OutputTest, ColourOutputLeavesTheRendererAlone) {
  // The sequence is left open after its first parameter, so the renderer has something to lose.
  WriteRaw(kEsc + "[1;");
  WriteColour("@X1Fhi@CLS@");
  EXPECT_EQ(AnsiRenderer.AnsiState, 2);
  EXPECT_EQ(AnsiRenderer.AnsiParams, "1;");
  WriteRaw("41m");
  // The mask picks intensity and background, the two things that "1;41" sets. The foreground is
  // left out because the colour output in between has changed it.
  EXPECT_EQ(pc::console::TextAttr() & 0x78, 0x48) << "the open sequence went on";
}

}  // namespace
}  // namespace output_test
