/*
 * Checks the two-row status bar by drawing it into the emulated colour text memory and reading
 * characters and attributes back. The fixture fills a door record and loads it, after which the
 * tests change the bytes held in the global DoorSession and draw again in one of the bar's modes.
 * The later tests cover the text writer beneath the bar, hiding and showing it, and the text
 * window, which starts at row 3 while the bar is up and at row 1 otherwise. Screen memory and
 * DoorSession are shared state, so what an earlier draw left in a cell matters to the next check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doorkit/door_session.h"
#include "doorkit/status.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/screen/screen.h"
#include "tests/doorkit/door_session_fixture.h"

namespace door_session_test {
namespace {

constexpr uint8_t kBar = 14 + 16 * 1;  // the fixture's bar colours

class StatusBarTest : public SessionTest {
 protected:
  // The record fields must be set before LoadRecords; a test that varies one later writes to
  // DoorSession.DoorInfo.Bytes instead.
  void SetUp() override {
    SessionTest::SetUp();
    // Forty characters against a field of 28 cells, so the expected text ends at the eighth digit
    // of the third run.
    PutText(door_, kDiCallerName, "0123456789012345678901234567890123456789");
    PutText(door_, kDiCallerSecondLine, "Second line");
    door_[kDiSecurityLevel] = 5;
    PutText(door_, kDiConferenceAccess, "ab");
    PutInt32(door_, kDiUploadCount, 7);
    PutDouble(door_, kDiUploadAmount, 1234.6);
    PutInt32(door_, kDiDownloadCount, 0);
    PutDouble(door_, kDiDownloadAmount, 2.5);
    PutInt32(door_, kDiTimeAllowance, 600);
    door_[kDiSFlag] = 1;
    // Any nonzero byte counts as set: 9 gives the capital F just as 1 gives the capital S.
    door_[kDiFFlag] = 9;
    door_[kDiStatusBarFlag] = 1;
    LoadRecords();
    DoorSession.GraphicsMode = "ASC";
    // With all three marks at the present tick no time has been used, so 600 seconds show as 10
    // minutes; one elapsed second would leave 599 and show 9.
    DoorSession.SessionStartTicks = DoorSession.LastKeyTicks = DoorSession.LastStatusTicks = pc::clock::BiosTicks();
    pc::dos::ResetHeap(523456);
  }

  // Fills both bar rows with a pattern no mode writes.
  static void Scribble() {
    for (int c = 1; c <= 80; ++c)
      for (int r = 1; r <= 2; ++r)
        pc::screen::WriteWord(pc::screen::kColourSegment, static_cast<uint32_t>((r - 1) * 160 + (c - 1) * 2),
                              0x77 << 8 | '#');
  }

  // Per row, "x" for every cell a mode changed, "." for the others.
  static std::string Changed(int row) {
    std::string s;
    for (int c = 1; c <= 80; ++c) {
      // A cell takes two bytes and a row 160, so row 2, column 1 is at offset 160 and row 2,
      // column 80 at 318.
      uint32_t off = static_cast<uint32_t>((row - 1) * 160 + (c - 1) * 2);
      // The parentheses are needed because == binds tighter than |. The word holds the attribute
      // 0x77 in its high byte and the character in its low byte.
      s += pc::screen::ReadWord(pc::screen::kColourSegment, off) == (0x77 << 8 | '#') ? '.' : 'x';
    }
    return s;
  }
};

TEST_F(StatusBarTest, WholeBarShowsEveryField) {
  // The whole-bar mode leaves the gaps between fields untouched, so the empty bar has to be drawn
  // first for the blanks and the attribute check over all 160 cells to hold.
  DrawStatusBar(StatusBarMode::kEmpty);
  DrawStatusBar(StatusBarMode::kWhole);
  struct Field {
    int row, col;
    std::string text;
  };
  const std::vector<Field> fields{
      {1, 1, "0123456789012345678901234567"},
      {2, 1, "Second line                 "},
      {1, 30, "SecLvl:[5  ]"},
      {2, 30, "CnfAxs:[AB ]"},
      {1, 43, "Left: 10         "},
      {2, 43, "UL:1235(7)         "},
      {1, 61, "Flags:[aScqF-]"},
      {2, 62, "DL:3(0)            "},
      {1, 76, "523kb"},
      // the cells between the fields
      {1, 29, " "},
      {1, 42, " "},
      {1, 60, " "},
      {1, 75, " "},
      {2, 29, " "},
      {2, 42, " "},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(ColourText(f.row, f.col, static_cast<int>(f.text.size())), f.text) << f.row << "," << f.col;
  }
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(ColourAttr(r, c), kBar) << r << "," << c;
}

TEST_F(StatusBarTest, PagedCallerNameBlinksInThePagedColour) {
  DoorSession.DoorInfo.Bytes[kDiPagedFlag] = 1;
  DrawStatusBar(StatusBarMode::kWhole);
  // Foreground 12, blue background 16 and the blink bit 128 make 156, on the 28 name cells alone.
  for (int c = 1; c <= 28; ++c) EXPECT_EQ(ColourAttr(1, c), 12 + 128 + 16) << c;
  EXPECT_EQ(ColourAttr(2, 1), kBar);
  EXPECT_EQ(ColourAttr(1, 30), kBar);
}

TEST_F(StatusBarTest, EachModeDrawsItsOwnCells) {
  const std::string none(80, '.'), all(80, 'x');
  const std::string name = std::string(28, 'x') + std::string(52, '.');
  const std::string mode1row1 = std::string(28, 'x') + "." + std::string(12, 'x') + "." + std::string(17, 'x') + "." +
                                std::string(14, 'x') + "." + std::string(5, 'x');
  const std::string mode1row2 = std::string(28, 'x') + "." + std::string(12, 'x') + "." + std::string(38, 'x');
  // Columns 43 to 59 hold the time and 76 to 80 the memory: 42 + 17 + 16 + 5 = 80.
  const std::string timeAndMemory = std::string(42, '.') + std::string(17, 'x') + std::string(16, '.') + "xxxxx";
  const std::string memoryOnly = std::string(75, '.') + "xxxxx";
  const std::string flags = std::string(60, '.') + std::string(14, 'x') + std::string(6, '.');
  struct Case {
    uint8_t mode;
    bool emptyName;
    std::string row1, row2;
  };
  // An empty caller name makes a difference in mode 3, which then leaves out the time but still
  // draws the memory; mode 1 draws the same cells either way. Mode 7 touches nothing.
  const std::vector<Case> cases{
      {1, false, mode1row1, mode1row2}, {1, true, mode1row1, mode1row2},
      {2, false, name, name},           {3, false, timeAndMemory, none},
      {3, true, memoryOnly, none},      {4, false, all, all},
      {5, false, flags, none},          {6, false, all, all},
      {7, false, none, none},
  };
  for (const Case& c : cases) {
    // The first byte of the field is the text's length, so 0 empties the name and 40 restores it
    // without rewriting the characters.
    DoorSession.DoorInfo.Bytes[kDiCallerName] = c.emptyName ? 0 : 40;
    // The pattern is laid afresh for each case, or cells drawn by the previous mode would count as
    // changed.
    Scribble();
    DrawStatusBar(static_cast<StatusBarMode>(c.mode));  // the numbers the modes have
    EXPECT_EQ(Changed(1), c.row1) << "mode " << int(c.mode) << (c.emptyName ? " without a name" : "");
    EXPECT_EQ(Changed(2), c.row2) << "mode " << int(c.mode) << (c.emptyName ? " without a name" : "");
  }
}

TEST_F(StatusBarTest, ModesFourAndSixFillTheRows) {
  DrawStatusBar(StatusBarMode::kEmpty);
  EXPECT_EQ(ColourText(1, 1, 80), std::string(80, ' '));
  EXPECT_EQ(ColourAttr(2, 80), kBar);
  DrawStatusBar(StatusBarMode::kErased);
  EXPECT_EQ(ColourText(2, 1, 80), std::string(80, ' '));
  EXPECT_EQ(ColourAttr(1, 1), 0);
  EXPECT_EQ(ColourAttr(2, 80), 0);
}

TEST_F(StatusBarTest, FreeMemoryIsInThousandsOfBytes) {
  struct Case {
    size_t heap;
    const char* shown;
  };
  // The size is divided by 1000 and truncated, so 64999 gives 64, and is right-aligned to three
  // digits. A fourth digit pushes the final b out of the five cells.
  for (const Case& c : std::vector<Case>{{523456, "523kb"}, {64999, " 64kb"}, {999, "  0kb"}, {1234568, "1234k"}}) {
    pc::dos::ResetHeap(c.heap);
    DrawStatusBar(StatusBarMode::kTime);
    EXPECT_EQ(ColourText(1, 76, 5), c.shown) << c.heap;
  }
}

TEST_F(StatusBarTest, TimeLeftInWholeMinutesTowardZero) {
  struct Case {
    int32_t allowance;
    const char* shown;
  };
  // Division drops the fraction on both sides of zero: -59 / 60 is 0 and -121 / 60 is -2, where
  // rounding down would give -1 and -3.
  for (const Case& c : std::vector<Case>{{600, "10"}, {659, "10"}, {59, "0"}, {-59, "0"}, {-60, "-1"}, {-121, "-2"}}) {
    SetRecordInt32(DoorSession.DoorInfo.Bytes, kDiTimeAllowance, c.allowance);
    DrawStatusBar(StatusBarMode::kTime);
    // The field is padded to 17 cells, 6 for the label and 11 for the number, so a shorter number
    // wipes out the rest of a longer one.
    EXPECT_EQ(ColourText(1, 43, 17), std::string("Left: ") + c.shown + std::string(11 - strlen(c.shown), ' '))
        << c.allowance;
  }
}

TEST_F(StatusBarTest, FlagLetters) {
  struct Case {
    const char* graphics;
    uint8_t s, c, q, f;
    const char* letters;
  };
  // The first letter follows the graphics mode, capital for ANS and small for ASC; the next four
  // follow their flag bytes.
  const std::vector<Case> cases{
      {"ASC", 1, 0, 0, 9, "aScqF"}, {"ANS", 0, 2, 1, 0, "AsCQf"}, {"ASC", 0, 0, 0, 0, "ascqf"}};
  for (const Case& c : cases) {
    DoorSession.GraphicsMode = c.graphics;
    DoorSession.DoorInfo.Bytes[kDiSFlag] = c.s;
    DoorSession.DoorInfo.Bytes[kDiCFlag] = c.c;
    DoorSession.DoorInfo.Bytes[kDiCaptureFlag] = c.q;
    DoorSession.DoorInfo.Bytes[kDiFFlag] = c.f;
    DrawStatusBar(StatusBarMode::kFlags);
    EXPECT_EQ(ColourText(1, 61, 14), std::string("Flags:[") + c.letters + "-]");
  }
}

TEST_F(StatusBarTest, AmountsAreRoundedHalfAwayFromZero) {
  struct Case {
    double amount;
    int32_t count;
    const char* shown;
  };
  // Halves move away from zero, so -2.5 gives -3, and -0.4 gives 0 with no minus sign. The last
  // amount has 16 digits and fills the whole space after the label, which cuts off the count.
  const std::vector<Case> cases{{1234.6, 7, "1235(7)"}, {0.5, 0, "1(0)"}, {-2.5, -1, "-3(-1)"},
                                {-0.4, 2, "0(2)"},      {0, 0, "0(0)"},   {1e15, 123456, "1000000000000000"}};
  for (const Case& c : cases) {
    SetRecordInt32(DoorSession.DoorInfo.Bytes, kDiUploadCount, c.count);
    std::memcpy(DoorSession.DoorInfo.Bytes + kDiUploadAmount, &c.amount, sizeof c.amount);
    DrawStatusBar(StatusBarMode::kWhole);
    std::string shown = c.shown;
    EXPECT_EQ(ColourText(2, 43, 19), "UL:" + shown + std::string(16 - shown.size(), ' ')) << c.amount;
  }
}

TEST_F(SessionTest, BarTextHasNoClippingAndItsAttributeWrapsAt256) {
  // Cells are addressed in one run, so text starting at column 79 continues at row 2, column 1.
  // The attribute 15 + 16 * 17 = 287 keeps its low byte, 31.
  WriteBarText(79, 1, "abcd", 15, 17);
  EXPECT_EQ(ColourText(1, 79, 2), "ab");
  EXPECT_EQ(ColourText(2, 1, 2), "cd");
  EXPECT_EQ(ColourAttr(2, 2), (15 + 16 * 17) % 256);
  uint16_t before = pc::screen::ReadWord(pc::screen::kColourSegment, 0);
  WriteBarText(1, 1, "", 1, 1);
  EXPECT_EQ(pc::screen::ReadWord(pc::screen::kColourSegment, 0), before);
}

TEST_F(SessionTest, BarAlwaysWritesTheColourMemory) {
  pc::screen::ResetForTest(pc::screen::Adapter::kMda, 25);
  pc::console::Init();
  uint16_t mono = pc::screen::ReadWord(pc::screen::kMonoSegment, 0);
  WriteBarText(1, 1, "Z", 7, 0);
  EXPECT_EQ(ColourText(1, 1, 1), "Z");
  EXPECT_EQ(pc::screen::ReadWord(pc::screen::kMonoSegment, 0), mono);
}

TEST_F(StatusBarTest, F10HidesAndShowsTheBarKeepingTheCursorOnFiftyRows) {
  pc::screen::ResetForTest(pc::screen::Adapter::kVga, 50);
  pc::console::Init();
  DoorSession.ConsoleRows = 50;
  pc::console::Window(1, 3, 80, 50);
  DrawStatusBar(StatusBarMode::kEmpty);
  DrawStatusBar(StatusBarMode::kWhole);
  pc::console::GotoXY(12, 40);  // screen row 42

  // The cursor stays on its physical row while the window's top moves from 3 to 1, so its relative
  // row goes from 40 to 42 and back to 40 when the bar returns.
  HideStatusBar();
  EXPECT_FALSE(DoorFlag(kDiStatusBarFlag));
  EXPECT_EQ(pc::console::WindowTop(), 1);
  EXPECT_EQ(pc::console::WindowBottom(), 50);
  EXPECT_EQ(pc::console::WhereX(), 12);
  EXPECT_EQ(pc::console::WhereY(), 42);
  EXPECT_EQ(ColourAttr(1, 1), 0);
  EXPECT_EQ(ColourText(1, 1, 10), std::string(10, ' '));

  ShowStatusBar();
  EXPECT_EQ(DoorSession.DoorInfo.Bytes[kDiStatusBarFlag], 1);
  EXPECT_EQ(pc::console::WindowTop(), 3);
  EXPECT_EQ(pc::console::WindowBottom(), 50);
  EXPECT_EQ(pc::console::WhereX(), 12);
  EXPECT_EQ(pc::console::WhereY(), 40);
  EXPECT_EQ(ColourText(1, 1, 10), "0123456789");
  // Column 29 is a gap the whole-bar mode does not write, so this colour shows that the empty bar
  // was drawn again after the erase.
  EXPECT_EQ(ColourAttr(1, 29), kBar);
}

// Unlike hiding and showing the bar, this keeps the relative position: row 9 is screen row 11
// under the bar and screen row 9 without it.
TEST_F(StatusBarTest, RestoreTextWindowKeepsTheWindowRelativeCursor) {
  pc::console::Window(1, 1, 80, 25);
  pc::console::GotoXY(7, 9);
  RestoreTextWindow();
  EXPECT_EQ(pc::console::WindowTop(), 3);
  EXPECT_EQ(pc::console::WhereX(), 7);
  EXPECT_EQ(pc::console::WhereY(), 9);
  SetDoorFlag(kDiStatusBarFlag, false);
  RestoreTextWindow();
  EXPECT_EQ(pc::console::WindowTop(), 1);
  EXPECT_EQ(pc::console::WhereY(), 9);
}

TEST_F(StatusBarTest, AdjustTimeAddsSignExtendedSecondsAndRedrawsTheTime) {
  AdjustTime(300);
  EXPECT_EQ(RecordInt32(DoorSession.DoorInfo.Bytes, kDiTimeAllowance), 900);
  EXPECT_EQ(ColourText(1, 43, 8), "Left: 15");
  AdjustTime(-1000);
  EXPECT_EQ(RecordInt32(DoorSession.DoorInfo.Bytes, kDiTimeAllowance), -100);
  EXPECT_EQ(ColourText(1, 43, 8), "Left: -1");
  SetDoorFlag(kDiStatusBarFlag, false);
  // The lowest 16-bit value must be added as a negative number: -100 - 32768 = -32868. A redraw
  // would show -547 minutes, so the old -1 below proves that none took place.
  AdjustTime(-32768);
  EXPECT_EQ(RecordInt32(DoorSession.DoorInfo.Bytes, kDiTimeAllowance), -32868);
  EXPECT_EQ(ColourText(1, 43, 8), "Left: -1");  // no bar, no redraw
}

}  // namespace
}  // namespace door_session_test
