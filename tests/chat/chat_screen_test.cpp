// The chat's screen in video memory: where each side's typing goes, how a
// row is edited, wrapped and scrolled, and what a key tells a plain view.
#include <gtest/gtest.h>

#include "platform/screen/screen.h"
#include "tests/support/screen_rows.h"
#include "tools/vireo-node/chat/chat_screen.h"

namespace {

using test_support::ScreenRow;
using vnode::chat::ChatScreen;
using vnode::chat::Edit;
using vnode::chat::Side;

// Rows here count from 1, as ScreenRow and AttrAt take them. The caller's pane runs from 13 to 22,
// ten rows, with one rule right above it on row 12 and another right below on row 23.
constexpr int kSysopTop = 2, kCallerTop = 13, kCallerBottom = 22;

struct Fresh {
  // Members are built before the constructor's body runs, so this object exists before the video
  // memory is reset. That is why Draw waits for the body: drawn any earlier, the frame would be
  // lost to the reset.
  ChatScreen screen{"Ann Caller", 3, "telnet 192.0.2.7:4000, UTF-8"};
  Fresh() {
    pc::screen::ResetForTest(pc::screen::Adapter::kVga, 25);
    screen.Draw();
  }
  // Gives back only what the last key did. Earlier keys show in the pane alone, and an empty
  // string yields a default Edit.
  Edit Type(Side side, const std::string& keys) {
    Edit last;
    // The cast keeps bytes above 127 positive where char is signed: \x82 arrives as 130, not -126.
    for (char k : keys) last = screen.Key(side, static_cast<uint8_t>(k));
    return last;
  }
};

// A cell is a 16-bit word with the character in the low byte and the attribute in the high one.
uint8_t AttrAt(int row, int col) { return static_cast<uint8_t>(pc::screen::Cell(row, col) >> 8); }

TEST(ChatScreen, EachSideTypesInItsOwnPaneAndColourAndTheSysopAloneHasTheStatusRows) {
  Fresh f;
  f.Type(Side::kSysop, "hello");
  f.Type(Side::kCaller, "hi there");
  EXPECT_EQ(ScreenRow(kSysopTop), "hello");
  EXPECT_EQ(ScreenRow(kCallerTop), "hi there");
  EXPECT_EQ(AttrAt(kSysopTop, 1), vnode::chat::kSysopColour);
  EXPECT_EQ(AttrAt(kCallerTop, 1), vnode::chat::kCallerColour);
  EXPECT_NE(ScreenRow(1).find(" Sysop "), std::string::npos) << ScreenRow(1);
  EXPECT_NE(ScreenRow(1).find(" node 3 "), std::string::npos) << ScreenRow(1);
  EXPECT_NE(ScreenRow(kCallerTop - 1).find(" Ann Caller "), std::string::npos);
  EXPECT_NE(ScreenRow(24).find("Chat with Ann Caller"), std::string::npos) << ScreenRow(24);
  EXPECT_NE(ScreenRow(24).find("telnet 192.0.2.7:4000, UTF-8"), std::string::npos) << ScreenRow(24);
  EXPECT_NE(ScreenRow(25).find("Alt-X ends the chat"), std::string::npos) << ScreenRow(25);
  EXPECT_EQ(f.screen.CursorRow(Side::kSysop), kSysopTop);
  EXPECT_EQ(f.screen.CursorColumn(Side::kSysop), 6);
  EXPECT_EQ(f.screen.CursorColumn(Side::kCaller), 9);
  f.screen.PlaceCursor();
  uint8_t start, end;
  int row, col;
  pc::screen::GetCursor(start, end, row, col);
  // GetCursor counts from 0 and CursorRow and CursorColumn from 1, so after "hello" row 2, column
  // 6 is read back as 1 and 5. PlaceCursor follows the sysop's side although the caller typed
  // last.
  EXPECT_EQ(row, kSysopTop - 1);
  EXPECT_EQ(col, 5);
}

TEST(ChatScreen, EditingKeysChangeOnlyTheUnfinishedRow) {
  // Edit holds, in order, how many characters to take back, whether the row was finished, the
  // finished row's text and the text to put down. In "ab\rc\b\b" the first \b removes the c; the
  // second finds an empty row and reports 0, since "ab" is already finished. A tab fills up to the
  // next multiple of eight, so after five characters it adds three blanks.
  struct Case {
    const char* keys;
    const char* rows[2];  // the pane's first two rows
    Edit last;
  } cases[] = {
      {"abc\b", {"ab", ""}, {1, false, "", ""}},
      {"abc\x7f\x7f", {"a", ""}, {1, false, "", ""}},
      {"\b", {"", ""}, {0, false, "", ""}},  // nothing to erase
      {"abc\x18", {"", ""}, {3, false, "", ""}},
      {"abc\x15", {"", ""}, {3, false, "", ""}},
      {"ab\rc\b\b", {"ab", ""}, {0, false, "", ""}},  // a finished row stays as it is
      {"ab\rcd", {"ab", "cd"}, {0, false, "", "d"}},
      {"ab\r", {"ab", ""}, {0, true, "ab", ""}},
      {"\t", {"", ""}, {0, false, "", "        "}},
      {"abcde\t", {"abcde", ""}, {0, false, "", "   "}},
      {"a\x01\x1b\x07"
       "b",
       {"ab", ""},
       {0, false, "", "b"}},                                   // other controls are no keys
      {"\x82\xc4", {"\x82\xc4", ""}, {0, false, "", "\xc4"}},  // code page 437 as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Fresh f;
    const Edit last = f.Type(Side::kCaller, c.keys);
    EXPECT_EQ(ScreenRow(kCallerTop), c.rows[0]);
    EXPECT_EQ(ScreenRow(kCallerTop + 1), c.rows[1]);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(ScreenRow(kSysopTop), "") << "the other side's pane is left alone";
  }
}

TEST(ChatScreen, TheEightiethKeyWrapsTheUnfinishedWordOntoTheNextRow) {
  // 70 and the 9 characters of " hello wo" fill a row exactly; the key typed next is the
  // eightieth.
  const std::string full = std::string(70, 'x') + " hello wo";  // 79 characters
  ASSERT_EQ(full.size(), ChatScreen::kRowRoom);
  // With 'r' the two letters of "wo" are taken back and go down as "wor", and the blank before
  // them is dropped from the finished text. A row without a blank, or ending in one, has no word
  // to move, so nothing is taken back. Just one blank is dropped at the break: 79 blanks finish as
  // 78.
  struct Case {
    std::string row;
    char key;
    const char* second;
    Edit last;
  } cases[] = {
      {full, 'r', "wor", {2, true, std::string(70, 'x') + " hello", "wor"}},
      {full, ' ', "", {0, true, full, ""}},  // a space only ends the row
      {std::string(79, 'y'), 'z', "z", {0, true, std::string(79, 'y'), "z"}},
      {std::string(78, 'y') + " ", 'z', "z", {0, true, std::string(78, 'y'), "z"}},
      {std::string(75, ' ') + "    ", 'q', "q", {0, true, std::string(78, ' '), "q"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.key) + " after " + c.row);
    Fresh f;
    f.Type(Side::kSysop, c.row);
    const Edit e = f.screen.Key(Side::kSysop, static_cast<uint8_t>(c.key));
    EXPECT_EQ(e, c.last);
    std::string first = c.last.done;
    // ScreenRow gives a row without its trailing blanks, so the expected text loses them too. For
    // a row of nothing but blanks the search returns npos, and npos + 1 wraps to 0, which empties
    // the string.
    first.erase(first.find_last_not_of(' ') + 1);
    EXPECT_EQ(ScreenRow(kSysopTop), first);
    EXPECT_EQ(ScreenRow(kSysopTop + 1), c.second);
    // The open row's text must agree with the screen, as later keys go on editing it.
    EXPECT_EQ(f.screen.Row(Side::kSysop), c.second);
  }
}

TEST(ChatScreen, AFullPaneScrollsUpWithinItselfOnly) {
  Fresh f;
  f.Type(Side::kSysop, "sysop stays");
  for (int i = 1; i <= 12; ++i) f.Type(Side::kCaller, "line " + std::to_string(i) + "\r");
  f.Type(Side::kCaller, "now");
  // Ten rows: lines 4 to 12 and the one typed on.
  EXPECT_EQ(ScreenRow(kCallerTop), "line 4");
  EXPECT_EQ(ScreenRow(kCallerBottom - 1), "line 12");
  EXPECT_EQ(ScreenRow(kCallerBottom), "now");
  EXPECT_EQ(f.screen.CursorRow(Side::kCaller), kCallerBottom);
  // Scrolling has to move or restore the attributes as well as the characters.
  EXPECT_EQ(AttrAt(kCallerTop, 1), vnode::chat::kCallerColour);
  EXPECT_EQ(ScreenRow(kSysopTop), "sysop stays");
  EXPECT_NE(ScreenRow(kCallerTop - 1).find("Ann Caller"), std::string::npos) << "the rule above the pane moved";
  EXPECT_EQ(ScreenRow(kCallerBottom + 1), std::string(80, '\xc4')) << "the rule below the pane moved";
}

TEST(ChatScreen, ANameWithControlsIsDrawnWithoutThem) {
  pc::screen::ResetForTest(pc::screen::Adapter::kVga, 25);
  // The 7 counts A, ESC, [, 2, J, n and BEL. Only the two controls become question marks; the
  // printable rest of the escape sequence stays.
  ChatScreen screen(std::string("A\x1b[2Jn\x07", 7), 1, "");
  screen.Draw();
  EXPECT_NE(ScreenRow(kCallerTop - 1).find(" A?[2Jn? "), std::string::npos) << ScreenRow(kCallerTop - 1);
  // The second argument is the most characters to keep, and a replaced control still takes up one
  // place.
  EXPECT_EQ(vnode::chat::Printable("ok\x7f\x01", 10), "ok??");
  EXPECT_EQ(vnode::chat::Printable("abcdef", 3), "abc");
}

}  // namespace
