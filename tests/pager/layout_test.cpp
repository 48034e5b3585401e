// The menu screen of every theme for every operator count: where each part
// of the art, the fields and the cursor positions land, on the caller's
// screen (the capture file rendered by a terminal emulator) and on the local
// console.
#include <string>
#include <vector>

#include "caller_screen.h"
#include "pager_fixture.h"

namespace pager_test {
namespace {

// Text expected at a column of an art line; attr -1 leaves the colour
// unchecked. An empty text checks only that the cell is drawn, and its
// colour.
struct Mark {
  // Art lines count from 1 within their header or footer; the check functions turn them into
  // screen rows.
  int line;
  int col;
  std::string text;
  int attr = -1;
};

// Columns from..to of an art line hold a border's dashes.
struct Dashes {
  // Both ends are included: 17 to 35 is nineteen cells.
  int line, from, to;
};

// A whole art line, trailing blanks removed.
struct ExactLine {
  int line;
  std::string text;
};

// Screen rows counted from 1. The first menu row is the same for every count of a theme, while the
// other three move down one row per added operator.
struct Rows {
  int menuFirst, choice, prompt, exit;
};

struct MenuGlyphs {
  char left, mid, right;
};

// The expected picture of one theme. Entries are filled by position, so a field that is added or
// moved here must be added or moved in each entry of the table as well.
struct Layout {
  const char* name;
  const ScreenTheme* theme;
  int headerLines, footerLines;
  // Indexed with the count less one: rows[2] belongs to three operators.
  Rows rows[5];  // by operator count 1 to 5
  int choiceColumn;
  int digitColumn;
  int leftColumn, midColumn, rightColumn;
  uint8_t frameAttr, digitAttr;
  bool bracketsAroundDigit;
  MenuGlyphs glyphs[5];  // by operator
  // Operator numbers start at 1 here, unlike the index into glyphs.
  std::vector<int> shadeAfterRight;  // operators whose line has byte 0xB0 after the right border
  std::vector<Mark> header, footer;
  std::vector<Dashes> headerDashes, footerDashes;
  std::vector<ExactLine> exactHeader, exactFooter;
};

const char kV = '\xB3';  // vertical line
const char kBar = '|';

std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// Built on the first call and kept, so the reference stays valid. The parts of an entry depend on
// each other: in theme 1 with three operators the footer starts at row 14 + 3 = 17, its second
// line is the choice row 18, and "! [ ]" from column 51 puts the blank of the box at column 54.
const std::vector<Layout>& Layouts() {
  // clang-format off
  static const std::vector<Layout> kLayouts = {
      {
          "theme 1",
          &theme1,
          13,
          4,
          {{14, 16, 17, 23}, {14, 17, 18, 24}, {14, 18, 19, 25}, {14, 19, 20, 26}, {14, 20, 21, 27}},
          54,
          19,
          16,
          36,
          67,
          0x08,
          0x04,
          true,
          {{kV, kV, kBar}, {kBar, kV, kV}, {kV, kV, kV}, {kV, kV, kBar}, {kBar, kV, kV}},
          {1, 4},
          {
              {11, 16, "\xDA", 0x08}, {11, 36, "\xDA", 0x08}, {11, 67, "\xBF", 0x08},
              {12, 16, "\xB3"}, {12, 23, "handle", 0x07}, {12, 36, "\xC3"},
              {12, 45, "descriptions!", 0x07}, {12, 66, "\xB0\xB3"},
              {13, 16, "\xC3"}, {13, 36, "\xC5"}, {13, 67, "\xB4"},
          },
          {
              {1, 16, "\xC3"}, {1, 36, "\xC5"}, {1, 67, "\xB4"},
              {2, 16, "\xB3 ["}, {2, 19, "CODER", 0x04}, {2, 24, "]:"}, {2, 26, "", 0x07}, {2, 36, "\xB3"},
              {2, 38, "Chose A Numba", 0x07}, {2, 51, "! [ ]", 0x08}, {2, 67, "|"},
              {3, 16, "| ["}, {3, 19, "ANSEE", 0x04}, {3, 24, "]:"}, {3, 26, "", 0x07}, {3, 36, "\xB3"},
              {3, 66, "\xB0\xB3"},
              {4, 16, "\xC0"}, {4, 36, "\xC1"}, {4, 67, "\xD9"},
          },
          {{11, 17, 35}, {11, 37, 66}, {13, 17, 35}, {13, 37, 66}},
          {{1, 17, 35}, {1, 37, 66}, {4, 17, 35}, {4, 37, 66}},
          {},
          {},
      },
      {
          "theme 2",
          &theme2,
          9,
          7,
          {{10, 12, 13, 17}, {10, 13, 14, 18}, {10, 14, 15, 19}, {10, 15, 16, 20}, {10, 16, 17, 21}},
          54,
          19,
          16,
          36,
          67,
          0x08,
          0x01,
          false,
          {{kBar, kV, kBar}, {kV, kBar, kV}, {':', kV, ':'}, {kV, kV, kV}, {kV, kV, kV}},
          {},
          {
              {7, 16, "\xDA", 0x08}, {7, 36, "\xB3", 0x08}, {7, 67, "\xB3", 0x08},
              {8, 16, "|", 0x08}, {8, 23, "Handle", 0x0F}, {8, 36, "\xB3", 0x08},
              {8, 43, "Descriptions!", 0x0F}, {8, 67, "|", 0x08},
              {9, 16, "\xB3"}, {9, 67, "\xB3"},
          },
          {
              {1, 16, "\xB3"}, {1, 36, ":"}, {1, 67, "|"},
              {2, 16, "| "}, {2, 18, "Coder", 0x03}, {2, 23, ":", 0x0F}, {2, 24, " "}, {2, 25, "", 0x07},
              {2, 36, "\xB3", 0x08}, {2, 38, "Chose a Numba! ", 0x03}, {2, 53, "[ ]", 0x07},
              {2, 67, "\xB3", 0x08},
              {3, 16, "\xB3 "}, {3, 18, "Gfx", 0x03}, {3, 21, ":", 0x0F}, {3, 22, " "}, {3, 23, "", 0x07},
              {3, 36, "\xB3"}, {3, 67, ":"},
              {4, 16, "\xC0"}, {4, 36, "\xB3"}, {4, 67, "|"},
              {5, 16, ".", 0x08}, {5, 36, ":", 0x08}, {5, 67, ".", 0x08},
              {6, 36, ".", 0x08},
              {7, 67, ":", 0x08},
          },
          {{7, 17, 35}, {7, 37, 66}, {9, 17, 66}},
          {{1, 17, 35}, {1, 37, 66}, {4, 17, 35}, {4, 37, 66}},
          {{1, ""}},
          {{5, Repeat(' ', 15) + "." + Repeat(' ', 19) + ":" + Repeat(' ', 30) + "."},
           {6, Repeat(' ', 35) + "."},
           {7, Repeat(' ', 66) + ":"}},
      },
      {
          "theme 3",
          &theme3,
          9,
          4,
          {{10, 12, 13, 15}, {10, 13, 14, 16}, {10, 14, 15, 17}, {10, 15, 16, 18}, {10, 16, 17, 19}},
          56,
          18,
          15,
          35,
          66,
          0x01,
          0x06,
          false,
          {{':', kBar, ')'}, {kBar, 'l', kBar}, {'<', kBar, ':'}, {kBar, ':', ']'}, {']', kBar, kBar}},
          {},
          {
              {7, 2, "`", 0x01}, {7, 15, "v", 0x01}, {7, 35, "v", 0x01}, {7, 66, "v", 0x01},
              {7, 79, "'", 0x01},
              {8, 15, "|", 0x01}, {8, 22, "Handle", 0x05}, {8, 35, "|", 0x01},
              {8, 44, "Descriptions!", 0x05}, {8, 66, "|", 0x01},
              {9, 15, "|" + Repeat('-', 19) + "+" + Repeat('-', 30) + "|", 0x01},
          },
          {
              {1, 15, "|" + Repeat('-', 19) + "+" + Repeat('-', 30) + "|", 0x01},
              {2, 15, "|", 0x01}, {2, 21, "", 0x06}, {2, 29, "", 0x06}, {2, 35, "(", 0x01},
              {2, 38, "Chose OP to page", 0x06}, {2, 54, " [ ]", 0x02}, {2, 66, "<", 0x01},
              {3, 15, "l", 0x01}, {3, 20, "", 0x06}, {3, 30, "", 0x06}, {3, 35, "|", 0x01},
              {3, 66, "|", 0x01},
              {4, 15, "`" + Repeat('-', 19) + "^" + Repeat('-', 30) + "'", 0x01},
          },
          {},
          {},
          {},
          {},
      },
  };
  // clang-format on
  return kLayouts;
}

bool IsDash(uint8_t c) { return c == 0xC4 || c == '-' || c == 0xFA; }

void CheckMarks(const std::vector<Mark>& marks, int firstRow, const std::string& where) {
  for (const Mark& m : marks) {
    const int row = firstRow + m.line - 1;
    SCOPED_TRACE(where + " line " + std::to_string(m.line) + " column " + std::to_string(m.col));
    if (m.text.empty()) {
      EXPECT_NE(ScreenText(row, m.col, 1), " ");
    } else {
      EXPECT_EQ(ScreenText(row, m.col, m.text.size()), m.text);
    }
    if (m.attr >= 0) {
      EXPECT_EQ(ScreenAttr(row, m.col), m.attr);
    }
  }
}

void CheckDashes(const std::vector<Dashes>& spans, int firstRow, const std::string& where) {
  for (const Dashes& d : spans) {
    for (int col = d.from; col <= d.to; ++col) {
      const int row = firstRow + d.line - 1;
      // The low byte of a cell is its character; the mask keeps the colour out of the comparison.
      EXPECT_TRUE(IsDash(static_cast<uint8_t>(pc::screen::Cell(row, col) & 0xFF)))
          << where << " line " << d.line << " column " << col;
    }
  }
}

// Whole rows are compared, so a stray character between the marks fails here though CheckMarks
// would miss it.
void CheckExact(const std::vector<ExactLine>& lines, int firstRow, const std::string& where) {
  for (const ExactLine& l : lines) EXPECT_EQ(ScreenRow(firstRow + l.line - 1), l.text) << where << " line " << l.line;
}

class LayoutTest : public PagerTest {};

// Fifteen runs, each checked three ways: the cells of the local console, the raw bytes sent, and
// those bytes rendered by a terminal. The local screen is compared with the table first and then
// serves as the reference for the caller's.
TEST_F(LayoutTest, EveryThemeAndOperatorCountPutsArtFieldsAndCursorWhereTheThemeSays) {
  for (const Layout& lay : Layouts()) {
    for (int n = 1; n <= 5; ++n) {
      SCOPED_TRACE(std::string(lay.name) + ", " + std::to_string(n) + " operators");
      // The framework sets the fixture up once per test, but each combination needs a fresh start.
      // Calling the pair in this order keeps it balanced, as the framework's own TearDown follows
      // the last SetUp.
      TearDown();
      SetUp();
      pageIni_ = PageIni(std::to_string(n));
      // Enter without a digit chooses nobody, so the menu is left as drawn. The key is supplied
      // before the pager runs because RunPager does not return until the run is over.
      Type("\r");
      ASSERT_EQ(RunPager(*lay.theme), std::nullopt);

      const Rows& rows = lay.rows[n - 1];
      // Descriptions start further right with one or two operators: column 41, against 38 from
      // three operators on.
      const int descCol = n <= 2 ? 41 : 38;
      // The menu takes one row per operator and the footer follows directly: with three operators
      // from row 14 it starts at row 17.
      const int footerFirst = rows.menuFirst + n;
      ASSERT_EQ(rows.menuFirst - 1, lay.headerLines);

      // The local console.
      CheckMarks(lay.header, 1, "header");
      CheckDashes(lay.headerDashes, 1, "header");
      CheckExact(lay.exactHeader, 1, "header");
      for (int i = 1; i <= n; ++i) {
        const int row = rows.menuFirst + i - 1;
        // Starts from 80 blanks and puts each part in its place. Columns count from 1 and string
        // positions from 0, so column c is want[c - 1].
        std::string want(80, ' ');
        const MenuGlyphs& g = lay.glyphs[i - 1];
        want[lay.leftColumn - 1] = g.left;
        want[lay.midColumn - 1] = g.mid;
        want[lay.rightColumn - 1] = g.right;
        want[lay.digitColumn - 1] = static_cast<char>('0' + i);
        if (lay.bracketsAroundDigit) {
          // The brackets sit on either side of the digit: for column 19 they are columns 18 and
          // 20, positions 17 and 19.
          want[lay.digitColumn - 2] = '[';
          want[lay.digitColumn] = ']';
        }
        for (int shaded : lay.shadeAfterRight)
          if (shaded == i) want[lay.rightColumn] = '\xB0';
        const std::string handle = "Op" + std::to_string(i), desc = "Desc " + std::to_string(i);
        // Position 21 is column 22. Replacing as many characters as are inserted keeps the row 80
        // wide, so the borders do not shift.
        want.replace(21, handle.size(), handle);
        want.replace(static_cast<size_t>(descCol - 1), desc.size(), desc);
        // Trailing blanks go because ScreenRow gives its rows without them.
        want.erase(want.find_last_not_of(' ') + 1);
        EXPECT_EQ(ScreenRow(row), want) << "menu line " << i;
        EXPECT_EQ(ScreenAttr(row, lay.digitColumn), lay.digitAttr);
        EXPECT_EQ(ScreenAttr(row, lay.leftColumn), lay.frameAttr);
        EXPECT_EQ(ScreenAttr(row, lay.midColumn), lay.frameAttr);
        EXPECT_EQ(ScreenAttr(row, lay.rightColumn), lay.frameAttr);
        EXPECT_EQ(ScreenAttr(row, 22), 0x07) << "handles take the colour the footer leaves";
        EXPECT_EQ(ScreenAttr(row, descCol), 0x07);
      }
      CheckMarks(lay.footer, footerFirst, "footer");
      CheckDashes(lay.footerDashes, footerFirst, "footer");
      CheckExact(lay.exactFooter, footerFirst, "footer");
      EXPECT_EQ(ScreenText(rows.choice, lay.choiceColumn - 1, 3), "[ ]") << "the box on the choice row";
      // Rows below the art must be empty, which catches a footer that is drawn too low or has a
      // line too many.
      for (int row = footerFirst + lay.footerLines; row <= 25; ++row) EXPECT_EQ(ScreenRow(row), "") << "row " << row;
      // The last column stays free, since a character there could make a terminal wrap to the next
      // row.
      for (int row = 1; row <= 25; ++row) EXPECT_EQ(ScreenText(row, 80, 1), " ") << "row " << row;

      // What the caller received.
      const std::string sent = Capture();
      // Searching backwards from position 0 can only match at the start, so this is a test for a
      // prefix.
      EXPECT_EQ(sent.rfind("\x1b[2J\x1b[H", 0), 0u) << "the screen is cleared and the cursor homed first";
      for (int i = 1; i <= n; ++i) {
        const int row = rows.menuFirst + i - 1;
        // The position must stand directly before the handle: each field is placed by its own
        // cursor move and does not depend on where the art before it ended.
        EXPECT_NE(sent.find(Pos(row, 22) + "Op" + std::to_string(i)), std::string::npos) << "handle " << i;
        EXPECT_NE(sent.find(Pos(row, descCol) + "Desc " + std::to_string(i) + "\r\n"), std::string::npos)
            << "description " << i;
      }
      const std::string wait = Pos(rows.choice, lay.choiceColumn);
      const std::string tail = wait + Pos(rows.exit, 1);
      // Stops here when too little was sent, because the subtraction below would wrap around and
      // substr would throw.
      ASSERT_GE(sent.size(), tail.size());
      EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail) << "waits in the box, leaves from the exit row";
      // The first occurrence of the position is also the one in the tail, so there is no earlier
      // one.
      EXPECT_EQ(sent.find(wait), sent.size() - tail.size()) << "the box position is sent once";

      // The caller sees what the sysop sees, also when the BBS's greeting
      // left the terminal's cursor further down: the art starts at row 1.
      for (const std::string before : {"", "Welcome to the BBS\r\nStarting the door...\r\n\r\n"}) {
        // The greeting leaves the cursor on row 4. Clearing does not move it in this emulator, so
        // without the homing sequence the art would start there.
        CallerScreen caller(sent, before);
        for (int row = 1; row <= 25; ++row)
          EXPECT_EQ(caller.Row(row), ScreenRow(row)) << "row " << row << " after \"" << before << "\"";
      }
    }
  }
}

// Colour codes removed: what an art line occupies on the screen.
std::string Visible(std::string_view line) {
  std::string out;
  // No step in the loop header, because each branch advances by its own length: five for "@CLS@",
  // four for a colour code such as "@X0F", one for a visible character. "@X0FOp" thus becomes
  // "Op".
  for (size_t i = 0; i < line.size();) {
    if (line.substr(i, 5) == "@CLS@") {
      i += 5;
    } else if (line[i] == '@' && i + 1 < line.size() && line[i + 1] == 'X') {
      i += 4;
    } else {
      out += line[i++];
    }
  }
  return out;
}

// The field widths a theme gives (what vireo-node checks page.ini against)
// are the room the art leaves: a handle or description of exactly that many
// columns, colour codes not counted, leaves the box's borders standing; one
// column more runs over them.
TEST_F(LayoutTest, FieldWidthsAreTheRoomBetweenTheBordersOfTheBox) {
  for (const Layout& lay : Layouts()) {
    // Two and three operators stand for the two description columns, 41 and 38, and so for both
    // description widths.
    for (int n : {2, 3}) {
      for (int over : {0, 1}) {
        SCOPED_TRACE(std::string(lay.name) + ", " + std::to_string(n) + " operators, " + std::to_string(over) +
                     " column(s) over");
        TearDown();
        SetUp();
        // In theme 1 a handle has 36 - 22 = 14 columns; a description has 67 - 41 = 26 with two
        // operators and 67 - 38 = 29 with three.
        const int roomH = handleWidth(*lay.theme), roomD = descriptionWidth(*lay.theme, static_cast<uint8_t>(n));
        const int hw = roomH + over, dw = roomD + over;
        pageIni_ = PageIni(std::to_string(n));
        // Entries 0 to 2 are the general lines, so 3 and 4 are the first operator's handle and
        // description. The second colour code stands inside the handle, before its last letter:
        // the line is eight bytes longer than the hw columns it takes up.
        pageIni_[3] = "@X0E" + Repeat('H', hw - 1) + "@X07H";
        pageIni_[4] = "@X0B" + Repeat('D', dw);
        Type("\r");
        ASSERT_EQ(RunPager(*lay.theme), std::nullopt);
        const int row = lay.rows[n - 1].menuFirst;
        const int descCol = n <= 2 ? 41 : 38;
        // Ties the widths the theme reports to the border columns in the table, so neither can
        // change alone.
        EXPECT_EQ(lay.midColumn - kHandleColumn, roomH);
        EXPECT_EQ(lay.rightColumn - descCol, roomD);
        // The whole text is shown even when it is one column too long: a field is not cut at its
        // border.
        EXPECT_EQ(ScreenText(row, kHandleColumn, static_cast<size_t>(hw)), Repeat('H', hw));
        EXPECT_EQ(ScreenText(row, descCol, static_cast<size_t>(dw)), Repeat('D', dw));
        const std::string mid = ScreenText(row, lay.midColumn, 1), right = ScreenText(row, lay.rightColumn, 1);
        if (over == 0) {
          // The long fields belong to operator 1, hence the first set of glyphs.
          EXPECT_EQ(mid, std::string(1, lay.glyphs[0].mid)) << "the middle border stands";
          EXPECT_EQ(right, std::string(1, lay.glyphs[0].right)) << "the right border stands";
        } else {
          // The fields are written over the finished art, so the extra letter replaces the border
          // character.
          EXPECT_EQ(mid, "H") << "the handle ran over the middle border";
          EXPECT_EQ(right, "D") << "the description ran over the right border";
        }
      }
    }
  }
}

// Looks at the theme data alone and runs no pager, so it needs no fixture.
TEST(ThemeArtTest, LinesFitOneOutputAndStayShorterThanTheScreen) {
  struct Case {
    const char* name;
    const ScreenTheme* theme;
    int header, footer;
  };
  const Case cases[] = {{"theme 1", &theme1, 13, 4}, {"theme 2", &theme2, 9, 7}, {"theme 3", &theme3, 9, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.theme->headerCount, c.header);
    EXPECT_EQ(c.theme->footerCount, c.footer);
    EXPECT_EQ(c.theme->headerLines[0].substr(0, 5), "@CLS@");
    std::vector<std::string_view> lines;
    lines.reserve(c.theme->headerCount + std::size(c.theme->menuLines) + c.theme->footerCount);
    for (int k = 0; k < c.theme->headerCount; ++k) lines.push_back(c.theme->headerLines[k]);
    for (const auto& l : c.theme->menuLines) lines.push_back(l);
    for (int k = 0; k < c.theme->footerCount; ++k) lines.push_back(c.theme->footerLines[k]);
    for (std::string_view line : lines) {
      // Both lengths matter. The raw line with its codes may have 253 bytes, which with CR LF
      // makes the 255 of a counted text; the visible part must stay below the 80 columns of the
      // screen.
      const std::string shown = Visible(line);
      // The line end must fit into the same counted text.
      EXPECT_LE(line.size(), 253u) << shown;
      EXPECT_LT(shown.size(), 80u) << shown;
      // Any other "@" would be taken for a token and shown upper-cased;
      // control bytes would move the cursor or stop for a pause.
      EXPECT_EQ(shown.find('@'), std::string::npos) << shown;
      for (unsigned char ch : shown) EXPECT_GE(ch, 32) << shown;
    }
  }
  EXPECT_EQ(theme2.headerLines[0], "@CLS@") << "theme 2 leaves its first row empty";
  // The last footer line has to end in colour 07, as the handles are written after the footer and
  // take over the colour it leaves.
  EXPECT_EQ(theme2.footerLines[6].substr(theme2.footerLines[6].size() - 4), "@X07");
  EXPECT_EQ(theme1.footerLines[3].substr(theme1.footerLines[3].size() - 4), "@X07");
  EXPECT_EQ(theme3.footerLines[3].substr(theme3.footerLines[3].size() - 4), "@X07");
}

// Theme 1 with three operators has its menu at row 14 and its choice at row 18. Locally these
// become 16 and 20, while the positions sent to the caller keep the lower numbers.
TEST_F(LayoutTest, WithTheStatusBarTheLocalMenuSitsTwoRowsLowerAndTheCallersRowsStay) {
  door_.Byte(kDiStatusBarFlag, 1);
  Type("\r");
  ASSERT_EQ(RunPager(theme1), std::nullopt);
  EXPECT_EQ(ScreenText(16, 22, 3), "Op1");
  EXPECT_EQ(ScreenText(20, 38, 13), "Chose A Numba");
  EXPECT_EQ(ScreenText(1, 1, 10), "Ann Caller") << "the bar keeps its rows";
  const std::string sent = Capture();
  EXPECT_NE(sent.find(Pos(14, 22) + "Op1"), std::string::npos);
  const std::string tail = Pos(18, 54) + Pos(25, 1);
  EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
}

}  // namespace
}  // namespace pager_test

namespace pager_test {
namespace {

// The chosen operator's handle and digit, highlighted with raw output; one
// operator of one count per theme has a highlight of its own.
TEST_F(LayoutTest, TheChosenOperatorIsHighlightedAsItsThemeAndCountSay) {
  // Each sequence resets the colours first, then sets blink (5) and the colour; the 1 in the last
  // one makes cyan bright.
  const std::string red = "\x1b[0m\x1b[5;31m", cyan = "\x1b[0m\x1b[5;36m", brightCyan = "\x1b[0m\x1b[5;1;36m";
  struct Case {
    const char* name;
    const ScreenTheme* theme;
    int n, op;
    int menuFirst, choiceRow, choiceCol;
    std::string highlight;
    // 0x80 is blink and the low digits are the PC colour, which is numbered differently from the
    // escape codes: red is 31 there and 4 here, cyan 36 and 3, bright cyan 1;36 and 0x0B.
    uint8_t attr;  // blink, and the colour the renderer shows
  };
  // The highlight depends on number and count together: operator 4 of theme 1 is bright cyan among
  // four but red among five. The choice row is menuFirst + n + 1, so 14 + 4 + 1 = 19 for the first
  // case.
  const Case cases[] = {
      {"theme 1, operator 4 of 4", &theme1, 4, 4, 14, 19, 54, brightCyan, 0x8B},
      {"theme 1, operator 3 of 4", &theme1, 4, 3, 14, 19, 54, red, 0x84},
      {"theme 1, operator 4 of 5", &theme1, 5, 4, 14, 20, 54, red, 0x84},
      {"theme 1, operator 1 of 1", &theme1, 1, 1, 14, 16, 54, red, 0x84},
      {"theme 2, operator 4 of 4", &theme2, 4, 4, 10, 15, 54, brightCyan, 0x8B},
      {"theme 2, operator 3 of 3", &theme2, 3, 3, 10, 14, 54, brightCyan, 0x8B},
      {"theme 3, operator 3 of 3", &theme3, 3, 3, 10, 14, 56, brightCyan, 0x8B},
      {"theme 3, operator 2 of 3", &theme3, 3, 2, 10, 14, 56, cyan, 0x83},
      {"theme 3, operator 3 of 4", &theme3, 4, 3, 10, 15, 56, cyan, 0x83},
      {"theme 3, operator 5 of 5", &theme3, 5, 5, 10, 16, 56, cyan, 0x83},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    door_.Byte(kDiCFlag, 1);
    pageIni_ = PageIni(std::to_string(c.n));
    const std::string digit = std::to_string(c.op);
    // The digit takes effect without Enter; the Enter answers the prompt for a reason with an
    // empty line.
    Type(digit + "\r");  // and no reason
    ASSERT_EQ(RunPager(*c.theme), std::nullopt);
    const int row = c.menuFirst + c.op - 1;
    const std::string wait = Pos(c.choiceRow, c.choiceCol);
    // One unbroken run of bytes. For operator 4 of 4 in theme 1 the cursor waits at row 19, column
    // 54, goes to row 17, column 22 to rewrite "Op4" highlighted, and returns to the box to write
    // the digit in the same colours.
    const std::string chosen = wait + Pos(row, 22) + c.highlight + "Op" + digit + "\x1b[0m\r\n" + wait +
                               c.highlight + digit + "\x1b[0m\r\n";
    // Searched for anywhere, as the prompt for the reason is still to come after it.
    EXPECT_NE(Capture().find(chosen), std::string::npos);
    EXPECT_EQ(ScreenText(row, 22, 3), "Op" + digit);
    EXPECT_EQ(ScreenAttr(row, 22), c.attr);
    // Column 24 is the last character of "Op" and the digit, so the highlight covers the handle to
    // its end.
    EXPECT_EQ(ScreenAttr(row, 24), c.attr);
    EXPECT_EQ(ScreenText(c.choiceRow, c.choiceCol, 1), digit);
    EXPECT_EQ(ScreenAttr(c.choiceRow, c.choiceCol), c.attr);
  }
}

}  // namespace
}  // namespace pager_test

namespace pager_test {
namespace {

// The three prompts in each theme's label and colon colours, at the
// columns every theme shares, with the choice line's right border left
// standing.
TEST_F(LayoutTest, ThePromptsTakeTheirThemesColoursAtTheSharedColumns) {
  struct Case {
    const char* name;
    const ScreenTheme* theme;
    int choiceRow, promptRow, exitRow, borderCol;
    char border;
    std::string label, colon;  // as the caller receives them
    // The same colours as the sequences above in PC numbering: 36 is 0x03, 33 is 0x06, and 1;30 is
    // 0x08.
    uint8_t labelAttr, colonAttr;
  };
  const Case cases[] = {
      {"theme 1", &theme1, 18, 19, 25, 67, '|', "\x1b[37m", "\x1b[1;30m", 0x07, 0x08},
      {"theme 2", &theme2, 14, 15, 19, 67, '\xB3', "\x1b[36m", "\x1b[0;1m", 0x03, 0x0F},
      {"theme 3", &theme3, 14, 15, 17, 66, '<', "\x1b[33m", "\x1b[32m", 0x06, 0x02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    pageIni_ = PageIni("3", "pw");
    // The 1 chooses at once, "pw" answers the password prompt and "why" the reason.
    Type("1pw\rwhy\rk");  // the k waits and answers the page at once
    ASSERT_EQ(RunPager(*c.theme), std::nullopt);
    // A bright colon re-sends the black background before the next colour.
    const std::string after = c.colon == "\x1b[0;1m" ? "\x1b[0m" : "";
    // "Password: " takes columns 38 to 47, so input starts at 48. The text colour turns black
    // there and two blanks cover the length of "pw"; its letters are not in the run. Then 21
    // blanks clear the prompt and "Reason: " takes its place, with input at 46. On the choice row
    // 28 blanks reach column 65, just short of the border at 66 or 67.
    const std::string tail =
        Pos(c.promptRow, 38) + c.label + "Password" + c.colon + ": " + after + "\x1b[30m\r\n" + Pos(c.promptRow, 48) +
        "  \r\n" + Pos(c.promptRow, 38) + std::string(21, ' ') + Pos(c.promptRow, 38) + c.label + "Reason" + c.colon +
        ": " + after + "\x1b[37m" + Pos(c.promptRow, 46) + "why\r\n" + Pos(c.choiceRow, 38) + std::string(28, ' ') +
        "\r\n" + Pos(c.choiceRow, 38) + c.label + "Secs Reamaining" + c.colon + ": " + after + "\x1b[37m" +
        Pos(c.exitRow, 1);
    const std::string sent = Capture();
    ASSERT_GE(sent.size(), tail.size());
    EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);

    EXPECT_EQ(ScreenText(c.promptRow, 38, 11), "Reason: why");
    EXPECT_EQ(ScreenAttr(c.promptRow, 38), c.labelAttr);
    // The colon follows six letters from column 38, so it is at 44; after the fifteen characters
    // of the countdown label it is at 53.
    EXPECT_EQ(ScreenAttr(c.promptRow, 44), c.colonAttr);
    EXPECT_EQ(ScreenAttr(c.promptRow, 46), 0x07);
    EXPECT_EQ(ScreenText(c.choiceRow, 38, 17), "Secs Reamaining: ");
    EXPECT_EQ(ScreenAttr(c.choiceRow, 38), c.labelAttr);
    EXPECT_EQ(ScreenAttr(c.choiceRow, 53), c.colonAttr);
    // From the end of the countdown label up to the border nothing of the brackets or the chosen
    // digit may remain.
    EXPECT_EQ(ScreenText(c.choiceRow, 55, c.borderCol - 55), std::string(static_cast<size_t>(c.borderCol - 55), ' '))
        << "the box is erased";
    EXPECT_EQ(ScreenText(c.choiceRow, c.borderCol, 1), std::string(1, c.border));
  }
}

}  // namespace
}  // namespace pager_test
