/*
 * Checks the text console against the screen memory it draws into. Each test starts from a reset
 * 25-row VGA screen and an empty key queue, drives the console, then reads characters and
 * attributes back through the screen module. Console positions count from 1 within the current
 * window, while RowText and AttrAt count from 1 on the whole screen, so the expected values often
 * differ by the window's offset. The last tests feed the key queue, from the same thread and from
 * another.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/console/console.h"
#include "platform/screen/screen.h"
#include "tests/support/screen_rows.h"

namespace {

namespace con = pc::console;
namespace scr = pc::screen;

// Both columns are inclusive: 11 to 20 gives ten characters.
std::string RowText(int row, int from = 1, int to = 80) {
  const int count = to - from + 1;
  return test_support::ScreenText(row, from, static_cast<size_t>(count));
}

// A cell is one word with the attribute in the high byte and the character in the low byte.
uint8_t AttrAt(int row, int col) { return static_cast<uint8_t>(scr::Cell(row, col) >> 8); }

class Console : public ::testing::Test {
 protected:
  // Screen, window and keys outlive a single test, so all three are put back before each one.
  void SetUp() override {
    scr::ResetForTest(scr::Adapter::kVga, 25);
    con::Init();
    con::ClearKeys();
  }
  // Fills the screen with a marker so that writes outside the window show.
  void Fill(char c) {
    // Writes straight to colour memory, past the console, so window, cursor and current attribute
    // stay as they were. A row is 160 bytes and a cell 2, so row 2, column 3 lies at 160 + 4 =
    // 164.
    for (int r = 1; r <= scr::Rows(); ++r)
      for (int col = 1; col <= 80; ++col)
        scr::WriteWord(0xB800, static_cast<uint32_t>((r - 1) * 160 + (col - 1) * 2), static_cast<uint16_t>(0x0700 | c));
  }
};

TEST_F(Console, WritesDrawInTheCurrentAttributeAndMoveTheCursor) {
  con::TextColor(14);
  con::TextBackground(1);
  con::Write("Hi");
  EXPECT_EQ(RowText(1, 1, 3), "Hi ");
  // Background 1 in the high four bits and colour 14 in the low four make 0x1E. The third cell was
  // not written and keeps 0x07.
  EXPECT_EQ(AttrAt(1, 1), 0x1E);
  EXPECT_EQ(AttrAt(1, 3), 0x07);
  EXPECT_EQ(con::WhereX(), 3);
  EXPECT_EQ(con::WhereY(), 1);
  uint8_t s, e;
  int row, col;
  scr::GetCursor(s, e, row, col);
  // The screen module counts the cursor from 0, so column 2 here is WhereX 3.
  EXPECT_EQ(row, 0);
  EXPECT_EQ(col, 2);
}

TEST_F(Console, AttributeSetters) {
  struct Step {
    const char* what;
    void (*apply)();
    uint8_t attr;
  };
  con::SetTextAttr(0x8F);
  // The steps build on each other, so their order matters: each wanted value starts from the
  // attribute the step before left. Background 9 keeps only 9 & 7 = 1, which turns 0x64 into 0x14;
  // HighVideo then sets bit 3 for 0x1C, and LowVideo clears it again.
  const Step steps[] = {
      {"TextColor clears blink", [] { con::TextColor(4); }, 0x04},
      {"TextBackground keeps the foreground", [] { con::TextBackground(6); }, 0x64},
      {"background above 7 keeps its low bits", [] { con::TextBackground(9); }, 0x14},
      {"HighVideo", [] { con::HighVideo(); }, 0x1C},
      {"LowVideo", [] { con::LowVideo(); }, 0x14},
      {"TextColor 15", [] { con::TextColor(15); }, 0x1F},
      {"TextColor with the blink bit", [] { con::TextColor(128 + 2); }, 0x92},
  };
  for (const Step& st : steps) {
    st.apply();
    EXPECT_EQ(con::TextAttr(), st.attr) << st.what;
  }
}

TEST_F(Console, WrapsAndScrollsInsideTheWindowOnly) {
  Fill('.');
  // Ten columns by three lines: screen columns 11 to 20, rows 3 to 5.
  con::Window(11, 3, 20, 5);
  con::SetTextAttr(0x1F);
  con::ClrScr();
  EXPECT_EQ(RowText(2, 10, 21), "............");
  EXPECT_EQ(RowText(3, 10, 21), ".          .");
  con::Write("0123456789AB");  // wraps after ten characters
  EXPECT_EQ(RowText(3, 11, 20), "0123456789");
  EXPECT_EQ(RowText(4, 11, 20), "AB        ");
  EXPECT_EQ(con::WhereX(), 3);
  EXPECT_EQ(con::WhereY(), 2);
  con::Write("\r\nline3\r\nline4");  // the fourth line scrolls the window
  EXPECT_EQ(RowText(3, 11, 20), "AB        ");
  EXPECT_EQ(RowText(4, 11, 20), "line3     ");
  EXPECT_EQ(RowText(5, 11, 20), "line4     ");
  // The last column was not written after the scroll, so this shows that the line scrolled in is
  // blanked in the current attribute.
  EXPECT_EQ(AttrAt(5, 20), 0x1F);
  EXPECT_EQ(con::WhereY(), 3);
  for (int r : {1, 2, 6, 25}) EXPECT_EQ(RowText(r), std::string(80, '.')) << "row " << r;
  for (int r = 3; r <= 5; ++r) {
    EXPECT_EQ(RowText(r, 1, 10), std::string(10, '.'));
    EXPECT_EQ(RowText(r, 21, 80), std::string(60, '.'));
  }
}

// The cursor wraps as soon as the last cell is filled, not at the next character. The X goes to
// screen row 25 and the scroll lifts it to row 24 at once.
TEST_F(Console, WritingTheLastCellOfTheWindowScrolls) {
  con::Window(1, 24, 80, 25);
  con::GotoXY(80, 2);
  con::Write('X');
  EXPECT_EQ(RowText(24, 80, 80), "X");
  EXPECT_EQ(con::WhereX(), 1);
  EXPECT_EQ(con::WhereY(), 2);
}

TEST_F(Console, ControlBytesAtTheEdges) {
  con::Window(5, 2, 14, 4);
  struct Case {
    const char* what;
    int x, y;
    uint8_t byte;
    int wantX, wantY;
  };
  const Case cases[] = {
      {"CR to the left edge", 7, 2, 13, 1, 2},
      {"LF keeps the column", 7, 2, 10, 7, 3},
      {"LF on the last line stays there", 7, 3, 10, 7, 3},
      {"BS one left", 7, 1, 8, 6, 1},
      {"BS stops at the left edge", 1, 1, 8, 1, 1},
      {"BEL does not move", 4, 2, 7, 4, 2},
  };
  for (const Case& c : cases) {
    con::GotoXY(c.x, c.y);
    con::Write(c.byte);
    EXPECT_EQ(con::WhereX(), c.wantX) << c.what;
    EXPECT_EQ(con::WhereY(), c.wantY) << c.what;
  }
  EXPECT_EQ(RowText(2, 5, 14), std::string(10, ' '));  // no control byte was drawn
}

TEST_F(Console, GotoOutsideTheWindowIsIgnored) {
  con::Window(1, 3, 80, 25);
  con::GotoXY(10, 5);
  const std::pair<int, int> outside[] = {{0, 1}, {1, 0}, {81, 1}, {1, 24}, {-1, 5}, {100, 100}};
  for (auto [x, y] : outside) {
    con::GotoXY(x, y);
    EXPECT_EQ(con::WhereX(), 10) << x << "," << y;
    EXPECT_EQ(con::WhereY(), 5) << x << "," << y;
  }
  con::GotoXY(80, 23);
  EXPECT_EQ(con::WhereX(), 80);
  EXPECT_EQ(con::WhereY(), 23);
}

TEST_F(Console, ClrEolStopsAtTheWindowEdge) {
  Fill('#');
  con::Window(3, 2, 10, 4);
  con::GotoXY(4, 2);
  con::SetTextAttr(0x40);
  con::ClrEol();
  // Window column 4 is screen column 6, and the window ends at column 10, so five cells are
  // blanked between 5 and 70 untouched ones.
  EXPECT_EQ(RowText(3), "#####     " + std::string(70, '#'));
  EXPECT_EQ(AttrAt(3, 6), 0x40);
  EXPECT_EQ(AttrAt(3, 11), 0x07);
  EXPECT_EQ(con::WhereX(), 4);
}

TEST_F(Console, InvalidWindowIsIgnoredAndAValidOneHomesTheCursor) {
  con::Window(1, 3, 80, 25);
  // In turn: left of the screen, right of it, below it, left edge past the right one, top past the
  // bottom.
  const int bad[][4] = {{0, 1, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26}, {10, 1, 9, 25}, {1, 5, 80, 4}};
  for (auto& w : bad) {
    con::Window(w[0], w[1], w[2], w[3]);
    EXPECT_EQ(con::WindowTop(), 3);
    EXPECT_EQ(con::WindowBottom(), 25);
  }
  con::GotoXY(5, 5);
  con::Window(1, 1, 80, 25);
  EXPECT_EQ(con::WhereX(), 1);
  EXPECT_EQ(con::WhereY(), 1);
}

TEST_F(Console, CursorPlacedThroughTheBiosIsTheConsoleCursor) {
  con::Window(1, 3, 80, 25);
  scr::SetCursorPosition(9, 19);  // screen row 10, column 20
  EXPECT_EQ(con::WhereX(), 20);
  EXPECT_EQ(con::WhereY(), 8);
  con::Write('z');
  EXPECT_EQ(RowText(10, 20, 20), "z");
}

TEST_F(Console, FiftyRowScreenAndMonochromeMemory) {
  scr::ResetForTest(scr::Adapter::kVga, 50);
  con::Init();
  EXPECT_EQ(con::WindowBottom(), 50);
  con::GotoXY(1, 50);
  // A line feed on the last line scrolls and keeps column 1, so the text lands on row 50.
  con::Write("\nlast");
  EXPECT_EQ(RowText(50, 1, 4), "last");

  scr::ResetForTest(scr::Adapter::kMda, 25);
  con::Init();
  con::Write('M');
  // 0x4D is 'M' in attribute 0x07. The monochrome adapter has its memory at 0xB000, and colour
  // memory still holds a blank, 0x0720.
  EXPECT_EQ(scr::ReadWord(0xB000, 0), 0x074D);
  EXPECT_EQ(scr::ReadWord(0xB800, 0), 0x0720);
}

TEST_F(Console, ExtendedKeysReadAsZeroThenScanCode) {
  EXPECT_FALSE(con::KeyPressed());
  con::PushKey('a', 30);
  con::PushKey(0, 59);
  con::PushKey(13, 28);
  // Three keys give four bytes, as only a key with character 0 is followed by its scan code.
  // KeyPressed has to stay true between those two reads, or the loop would end early.
  std::vector<int> got;
  while (con::KeyPressed()) got.push_back(con::ReadKey());
  EXPECT_EQ(got, (std::vector<int>{'a', 0, 59, 13}));
}

TEST_F(Console, KeysPushedFromAnotherThreadArrive) {
  // The reader may run ahead of this thread, so ReadKey has to wait for a key; it may also lag
  // behind, and then the queue has to keep the keys in order.
  std::thread t([] {
    for (int i = 0; i < 100; ++i) con::PushKey(static_cast<uint8_t>('0' + i % 10), 0);
  });
  std::string got;
  while (got.size() < 100) got += static_cast<char>(con::ReadKey());
  t.join();
  std::string want;
  for (int i = 0; i < 100; ++i) want += static_cast<char>('0' + i % 10);
  EXPECT_EQ(got, want);
}

}  // namespace
