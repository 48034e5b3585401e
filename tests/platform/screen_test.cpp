/*
 * Exercises the text screen through its public calls: words written and read at a segment and byte
 * offset, cells read back by row and column, code page 437 glyphs, the text dump, the cursor and
 * what a locale can show. The screen is one state shared by the whole process, so tests that touch
 * it begin with ResetForTest, or with Init after setting the environment that Init chooses the
 * adapter and rows from. Tests that change the adapter, row count or locale put back VGA with 25
 * rows or the "C" locale at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>

#include "platform/screen/locale_charset.h"
#include "platform/screen/screen.h"
#include "platform/screen/terminal.h"
#include "platform/settings/settings.h"
#include "tests/platform/test_support.h"

namespace {

using namespace test_support;
namespace scr = pc::screen;

// The renderer's poll never returns before the frame it waits for: a
// fraction of a millisecond is a whole one.
TEST(Screen, PollTimeoutsRoundUpToTheTime) {
  using std::chrono::microseconds;
  struct Case {
    int64_t aheadUs;
    int ms;
  };
  // A frame already due gives 0, so the poll does not block. Otherwise the division rounds up:
  // 1001 us gives 2, where truncation would give 1 and wake the renderer 1 us early.
  const Case cases[] = {{-500, 0}, {0, 0}, {1, 1}, {400, 1}, {1000, 1}, {1001, 2}, {7600, 8}, {8000, 8}};
  // The same instant serves as base and as current time, so time passing during the loop cannot
  // shift a result.
  const auto now = std::chrono::steady_clock::now();
  for (const Case& c : cases)
    EXPECT_EQ(scr::PollMillisUntil(now + microseconds(c.aheadUs), now), c.ms) << c.aheadUs << " us ahead";
}

TEST(Screen, AdapterAndRowsFromTheSettings) {
  // A null video or rows leaves that variable unset; warns tells whether the settings check, not
  // the screen, is expected to complain.
  struct Case {
    const char* video;
    const char* rows;
    scr::Adapter adapter;
    uint8_t mode;
    uint16_t segment;
    int wantRows;
    bool warns;
  };
  // The monochrome adapters, ega-mono and mda, come up in mode 7 at 0xB000, the others in mode 3
  // at 0xB800. In the last two cases a refused value falls back to its default, 25 rows or VGA,
  // and is warned about.
  const Case cases[] = {
      {nullptr, nullptr, scr::Adapter::kVga, 3, 0xB800, 25, false},
      {"vga", "50", scr::Adapter::kVga, 3, 0xB800, 50, false},
      {"ega", "43", scr::Adapter::kEga, 3, 0xB800, 43, false},
      {"ega-mono", "25", scr::Adapter::kEgaMono, 7, 0xB000, 25, false},
      {"mcga", nullptr, scr::Adapter::kMcga, 3, 0xB800, 25, false},
      {"cga", nullptr, scr::Adapter::kCga, 3, 0xB800, 25, false},
      {"mda", nullptr, scr::Adapter::kMda, 7, 0xB000, 25, false},
      {"vga", "30", scr::Adapter::kVga, 3, 0xB800, 25, true},
      {"hercules", nullptr, scr::Adapter::kVga, 3, 0xB800, 25, true},
  };
  NoMachineSettings clean;
  // With no console Init takes no terminal, which is why HasTerminal is false and Shutdown has
  // nothing to report below.
  ScopedEnv console("VIREO_CONSOLE", "none");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.video ? c.video : "-") + " " + (c.rows ? c.rows : "-"));
    ScopedEnv video("VIREO_VIDEO", c.video);
    ScopedEnv rows("VIREO_ROWS", c.rows);
    // The machine's settings are checked at power-on, before the screen.
    const std::vector<std::string> warnings = pc::settings::CheckEnvironment();
    // Capturing starts after the settings check, so err holds only what Init itself writes.
    testing::internal::CaptureStderr();
    scr::Init();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(scr::CurrentAdapter(), c.adapter);
    EXPECT_EQ(scr::BiosMode(), c.mode);
    EXPECT_EQ(scr::DisplayedSegment(), c.segment);
    EXPECT_EQ(scr::Rows(), c.wantRows);
    EXPECT_EQ(!warnings.empty(), c.warns) << ::testing::PrintToString(warnings);
    EXPECT_EQ(err, "") << "the screen itself says nothing";
    EXPECT_FALSE(scr::HasTerminal());
    EXPECT_TRUE(scr::Shutdown().empty()) << "headless: nothing to say about a terminal";
  }
  scr::ResetForTest(scr::Adapter::kVga, 25);
}

TEST(Screen, WordAccessStaysInsideTheRegions) {
  scr::ResetForTest(scr::Adapter::kVga, 25);
  scr::WriteWord(0xB800, 0, 0x1F41);
  // The region is 0x8000 bytes long, so 0x7FFE is the offset of its last whole word.
  scr::WriteWord(0xB800, 0x7FFE, 0x0242);
  scr::WriteWord(0xB800, 0x8000, 0x0343);  // beyond the region: ignored
  scr::WriteWord(0xA000, 0, 0x0444);       // no memory there
  EXPECT_EQ(scr::ReadWord(0xB800, 0), 0x1F41);
  EXPECT_EQ(scr::ReadWord(0xB800, 0x7FFE), 0x0242);
  EXPECT_EQ(scr::ReadWord(0xB800, 0x8000), 0);
  EXPECT_EQ(scr::ReadWord(0xA000, 0), 0);
  // 0x0720 is a blank cell, a space with attribute 07: a reset fills the other region too, and the
  // writes to 0xB800 did not reach it.
  EXPECT_EQ(scr::ReadWord(0xB000, 0), 0x0720);
  EXPECT_EQ(scr::Cell(1, 1), 0x1F41);
  // A row takes 160 bytes, two for each of 80 cells, and Cell counts rows and columns from one.
  // Offset 320 + 158 = 478 is therefore row 3, column 80.
  scr::WriteWord(0xB800, 160 * 2 + 79 * 2, 0x0758);
  EXPECT_EQ(scr::Cell(3, 80), 0x0758);
}

// A run moves or fills exactly the words it names, overlapping either way,
// and stops at the end of the region.
TEST(Screen, RunsOfWordsMoveAndFillAsMemmoveAndMemsetDo) {
  struct Case {
    const char* what;
    bool fill;
    // A fill uses cell and ignores from; a move uses from and ignores cell.
    uint32_t to, from, count;  // byte offsets, a count of words
    uint16_t cell;
    std::string want;  // the first eight words' low bytes afterwards, from "ABCDEFGH"
  };
  // Offsets are in bytes, so 4 means the third word. Moving up copies ABCDE onto words 2 to 6 and
  // gives ABABCDEH; a plain forward copy would reread words it had just overwritten and give
  // ABABABAH.
  const Case cases[] = {
      {"move down, overlapping", false, 0, 4, 5, 0, "CDEFGFGH"},
      {"move up, overlapping", false, 4, 0, 5, 0, "ABABCDEH"},
      {"move onto itself", false, 2, 2, 4, 0, "ABCDEFGH"},
      {"nothing to move", false, 0, 8, 0, 0, "ABCDEFGH"},
      {"fill", true, 4, 0, 3, 0x0758, "ABXXXFGH"},
  };
  for (const Case& c : cases) {
    scr::ResetForTest(scr::Adapter::kVga, 25);
    // Each word gets its own letter under attribute 07, so the string built afterwards shows where
    // every word came from.
    for (uint32_t i = 0; i < 8; ++i) scr::WriteWord(0xB800, 2 * i, static_cast<uint16_t>(0x0700 | ('A' + i)));
    if (c.fill) scr::FillWords(0xB800, c.to, c.count, c.cell);
    else scr::CopyWords(0xB800, c.to, c.from, c.count);
    std::string got;
    for (uint32_t i = 0; i < 8; ++i) got += static_cast<char>(scr::ReadWord(0xB800, 2 * i) & 0xFF);
    EXPECT_EQ(got, c.want) << c.what;
  }
  // At the end of the region: what lies beyond is neither read nor written.
  scr::ResetForTest(scr::Adapter::kVga, 25);
  scr::WriteWord(0xB800, 0x7FFC, 0x0741);
  scr::WriteWord(0xB800, 0x7FFE, 0x0742);
  // Four words are asked for, but only the one at 0x7FFE has room, and it takes the 0x0741 from
  // 0x7FFC.
  scr::CopyWords(0xB800, 0x7FFE, 0x7FFC, 4);
  EXPECT_EQ(scr::ReadWord(0xB800, 0x7FFE), 0x0741);
  // Of the 100 words only two fit, at 0x7FFC and 0x7FFE.
  scr::FillWords(0xB800, 0x7FFC, 100, 0x1F20);
  EXPECT_EQ(scr::ReadWord(0xB800, 0x7FFC), 0x1F20);
  EXPECT_EQ(scr::ReadWord(0xB800, 0x7FFE), 0x1F20);
  EXPECT_EQ(scr::ReadWord(0xB000, 0), 0x0720);  // the other region is untouched
  scr::FillWords(0xA000, 0, 4, 0x1F20);         // no memory there
  scr::ResetForTest(scr::Adapter::kVga, 25);
}

TEST(Screen, CodePage437Glyphs) {
  struct Case {
    uint8_t c;
    char32_t u;
  };
  const Case cases[] = {{0x00, U' '},      {0x01, U'\u263A'}, {0x0D, U'\u266A'}, {0x1B, U'\u2190'},
                        {0x41, U'A'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9E, U'\u20A7'},
                        {0xB0, U'\u2591'}, {0xC9, U'\u2554'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'},
                        {0xE6, U'\u00B5'}, {0xF9, U'\u2219'}, {0xFE, U'\u25A0'}, {0xFF, U' '}};
  for (const Case& c : cases) EXPECT_EQ(scr::Cp437ToUnicode(c.c), c.u) << int(c.c);
  // Every glyph but the blanks is its own: the table maps back one to one.
  for (int c = 1; c < 255; ++c)
    if (c != 0x20) {
      // Codes 0x00, 0x20 and 0xFF all show as a space, so a reverse lookup could return only one
      // of them; the loop leaves them out.
      EXPECT_EQ(scr::UnicodeToCp437(scr::Cp437ToUnicode(static_cast<uint8_t>(c))), c) << c;
    }
  // A character outside the code page gives -1, which no byte value can be mistaken for.
  EXPECT_EQ(scr::UnicodeToCp437(U'\u20AC'), -1);
}

TEST(Screen, DumpShowsTextAsUtf8WithoutTrailingBlanksThenAttributes) {
  scr::ResetForTest(scr::Adapter::kVga, 25);
  // Each word has the attribute in its high byte and the character in its low byte: 0x1F48 is "H"
  // in 1F.
  const uint16_t row1[] = {0x1F48, 0x1F69, 0x07B0, 0x0720, 0x4F01};
  for (int i = 0; i < 5; ++i) scr::WriteWord(0xB800, static_cast<uint32_t>(i * 2), row1[i]);
  scr::WriteWord(0xB800, 160 * 24 + 79 * 2, 0x8E2A);
  std::string dump = scr::DumpText();
  std::vector<std::string> lines;
  std::stringstream ss(dump);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  // 25 rows of text, an empty separator line and 25 rows of attributes make 51.
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[0], "Hi\u2591 \u263A");
  EXPECT_EQ(lines[1], "");
  // Only trailing blanks are cut; the 79 before the star stay, so columns still line up.
  EXPECT_EQ(lines[24], std::string(79, ' ') + "*");
  EXPECT_EQ(lines[25], "");
  // Two hex digits for each cell, in column order. Attribute lines are not trimmed, so they have
  // 160 digits even where the text line is empty.
  EXPECT_EQ(lines[26].substr(0, 12), "1F1F07074F07");
  EXPECT_EQ(lines[26].size(), 160u);
  EXPECT_EQ(lines[50].substr(156), "078E");
  // getline gives the same lines with or without a final newline, so it needs a check of its own.
  EXPECT_EQ(dump.back(), '\n');
}

TEST(Screen, DumpIsWrittenWhereTheSettingSays) {
  TempDir dir;
  ScopedEnv console("VIREO_CONSOLE", "none");
  ScopedEnv rows("VIREO_ROWS", "43");
  ScopedEnv dump("VIREO_SCREEN_DUMP", (dir / "dump.txt").c_str());
  scr::Init();
  scr::WriteWord(0xB800, 0, 0x0741);
  // An empty string means no failure; otherwise the result is the message for the log.
  EXPECT_EQ(scr::WriteDumpIfAsked(), "");
  EXPECT_TRUE(scr::Shutdown().empty()) << "headless: nothing to say about a terminal";
  std::string text = ReadFile(dir / "dump.txt");
  // The screen's contents outlast Shutdown, so the file can still be compared with a fresh dump.
  EXPECT_EQ(text, scr::DumpText());
  // 43 text lines, the separator and 43 attribute lines: 87 newlines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 43 * 2 + 1);
  EXPECT_EQ(text.substr(0, 2), "A\n");
  scr::ResetForTest(scr::Adapter::kVga, 25);
}

// What the sysop's log gets when the dump cannot be written: the path and
// the host's reason, and no half-written file left behind.
TEST(Screen, DumpThatCannotBeWrittenSaysWhy) {
  TempDir dir;
  std::filesystem::create_directory(dir / "taken");
  struct Case {
    std::string path;
    std::string why;
  } cases[] = {
      {dir / "missing/dump.txt", "No such file or directory"},
      {dir / "taken", "Is a directory"},  // written beside, then not put in place
  };
  ScopedEnv console("VIREO_CONSOLE", "none");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedEnv dump("VIREO_SCREEN_DUMP", c.path.c_str());
    scr::Init();
    EXPECT_EQ(scr::WriteDumpIfAsked(), "screen dump to " + c.path + ": " + c.why);
    EXPECT_TRUE(scr::Shutdown().empty()) << "headless: nothing to say about a terminal";
    // The dump goes to the path with .tmp added before it takes its final name, so a failure at
    // that last step has to remove the temporary file.
    EXPECT_FALSE(std::filesystem::exists(c.path + ".tmp"));
  }
  scr::ResetForTest(scr::Adapter::kVga, 25);
}

TEST(Screen, CursorShapeAndPosition) {
  scr::ResetForTest(scr::Adapter::kMda, 25);
  uint8_t s, e;
  int r, c;
  scr::GetCursor(s, e, r, c);
  EXPECT_EQ(s, 11);
  EXPECT_EQ(e, 12);
  scr::SetCursorShape(32, 0);
  // Cursor rows and columns count from zero, unlike those of Cell: 24, 79 is the bottom right
  // corner of 25 rows.
  scr::SetCursorPosition(24, 79);
  scr::GetCursor(s, e, r, c);
  EXPECT_EQ(s, 32);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(r, 24);
  EXPECT_EQ(c, 79);
  scr::ResetForTest(scr::Adapter::kVga, 25);
  // A reset also drops the shape set above and returns to the adapter's own.
  scr::GetCursor(s, e, r, c);
  EXPECT_EQ(s, 6);
  EXPECT_EQ(e, 7);
}

}  // namespace

namespace {

// What a terminal is given for each character in its locale: the glyph
// where the locale's character set has it, an ASCII stand-in otherwise.
TEST(Screen, GlyphsTheLocaleCanShow) {
  // Every code, control codes included, needs one printable ASCII character, or a plain terminal
  // would act on it or lose a column.
  for (int c = 0; c < 256; ++c) {
    char s = scr::AsciiStandIn(static_cast<uint8_t>(c));
    EXPECT_TRUE(s >= 0x20 && s < 0x7F) << c;
  }
  test_support::TempDir dir;
  ASSERT_TRUE(test_support::MakeLatin1Locale(dir.path())) << "localedef (package locales) could not make the locale";
  // The C library looks in LOCPATH for locales, so it must name the new directory before setlocale
  // asks for the Latin-1 one.
  test_support::ScopedEnv locpath("LOCPATH", dir.path().c_str());
  struct Case {
    const char* locale;
    scr::LocaleCharset charset;
    // For é (0x82), ╔ (0xC9), ° (0xF8), ■ (0xFE), ☺ (0x01), A.
    std::wstring glyphs;
  };
  // ISO 8859-1 has é and the degree sign but no box corner, square or face, so those three become
  // +, * and o, as in the "C" locale.
  const Case cases[] = {
      {"C", scr::LocaleCharset::kAscii, L"e+o*oA"},
      {"C.UTF-8", scr::LocaleCharset::kUtf8, L"\u00e9\u2554\u00b0\u25a0\u263aA"},
      {"en_US.ISO-8859-1", scr::LocaleCharset::kOther, L"\u00e9+\u00b0*oA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr);
    EXPECT_EQ(scr::CurrentLocaleCharset(), c.charset);
    wchar_t glyphs[256];
    // The table is built for the LC_CTYPE locale in force at the call, so setlocale has to come
    // first.
    scr::LocaleGlyphs(glyphs);
    std::wstring got;
    for (uint8_t b : {0x82, 0xC9, 0xF8, 0xFE, 0x01, 0x41}) got += glyphs[b];
    EXPECT_TRUE(got == c.glyphs);
  }
  // The locale belongs to the whole process and would otherwise carry over into later tests.
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
