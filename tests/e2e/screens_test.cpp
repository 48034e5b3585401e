// The door's screen at its edges: the largest menu of each program on a
// 25-row and a 50-row console, a pause prompt inside the menu, and a caller
// without ANSI graphics.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/door_run.h"
#include "tests/e2e/themes.h"

namespace e2e {
namespace {

struct RowsCase {
  int theme;
  int rows;
};
void PrintTo(const RowsCase& c, std::ostream* os) {
  *os << Themes()[static_cast<size_t>(c.theme)].program << "x" << c.rows;
}

class FiveOperators : public ::testing::TestWithParam<RowsCase> {};

TEST_P(FiveOperators, FitBothScreens) {
  const ThemeGeometry& theme = Themes()[static_cast<size_t>(GetParam().theme)];
  const int rows = GetParam().rows;
  DoorRunSetup setup;
  setup.program = theme.program;
  setup.pageIni = PageIni("secret", "30", "5");
  setup.env = {"VIREO_ROWS=" + std::to_string(rows)};
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu(5));
  s.Type("5");
  ASSERT_TRUE(s.Shows("Password"));
  s.Type("nope\r");
  ASSERT_EQ(s.End(), 0);

  const std::string bytes = s.Received();
  const int prompt = theme.PromptRow(5);
  EXPECT_NE(bytes.find(CursorTo(theme.MenuRow(5), 22) + theme.Highlight(5, 5) + "Eve\x1b[0m"), std::string::npos);
  std::vector<std::string> screen = s.CallerScreen();
  EXPECT_EQ(Columns(screen.at(static_cast<size_t>(prompt - 1)), 38, 12), "WRONG PSW!!!");
  // The exit row lies below a 25-row screen for pager1 (27): both the
  // caller's terminal and the local renderer keep the cursor on row 25 of
  // the door's screen at most.
  EXPECT_NE(bytes.rfind(CursorTo(theme.ExitRow(5), 1)), std::string::npos);
  const ScreenDump dump = s.Dump();
  EXPECT_EQ(dump.rows(), rows);
  // On a 50-row console every row of the caller's screen is shown.
  EXPECT_TRUE(s.ScreensAgree());
  EXPECT_EQ(Columns(dump.Row(prompt + 2), 38, 12), "WRONG PSW!!!") << dump.Text();
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, {}, 3500, 3600));
}

INSTANTIATE_TEST_SUITE_P(EveryTheme, FiveOperators,
                         ::testing::Values(RowsCase{0, 25}, RowsCase{1, 25}, RowsCase{2, 25}, RowsCase{0, 50},
                                           RowsCase{1, 50}, RowsCase{2, 50}),
                         [](const ::testing::TestParamInfo<RowsCase>& p) {
                           return Themes()[static_cast<size_t>(p.param.theme)].program + "_" +
                                  std::to_string(p.param.rows) + "Rows";
                         });

// A Ctrl-A in a handle stops the menu with the pause prompt until the caller
// presses space; the prompt then erases itself and the menu goes on.
TEST(PausePrompt, StopsTheMenuUntilSpace) {
  for (bool remote : {true, false}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    DoorRunSetup setup;
    setup.remote = remote;
    std::vector<std::string> ini = PageIni("secret", "30", "3");
    ini[3] = "Al\x01ice";
    setup.pageIni = ini;
    DoorRun s(setup);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Shows("(Pause)...Space to Resume:"));
    s.Type("q");  // not a key that ends the pause
    s.Type(" ");
    ASSERT_TRUE(s.AtMenu());
    s.Type("\r");
    ASSERT_EQ(s.End(), 0);

    const std::string bytes = s.Wire();
    const std::string prompt = "\x1b[32m(\x1b[33mPause\x1b[32m)\x1b[34m...\x1b[32mSpace to Resume\x1b[33m:\x1b[37m ";
    size_t at = bytes.find("Al");
    ASSERT_NE(at, std::string::npos);
    size_t p = bytes.find(prompt, at);
    ASSERT_NE(p, std::string::npos) << "no pause prompt after \"Al\"";
    std::string erase;
    for (int i = 0; i < 27; ++i) erase += "\b \b \b \b";
    EXPECT_EQ(bytes.compare(p + prompt.size(), erase.size() + 3, erase + "ice"), 0)
        << "the prompt was not erased with 27 backspaces before the handle went on";
    EXPECT_TRUE(s.ScreensAgree());
    EXPECT_EQ(Columns(s.CallerScreen().at(13), 22, 5), "Alice");
    EXPECT_TRUE(DoorInfoWrittenBack(s.node, {}, 3500, 3600));
  }
}

// A caller without ANSI graphics gets the texts without colour sequences;
// the door's raw output (positions, highlight) still reaches it as it is.
TEST(PlainCaller, GetsNoColours) {
  const ThemeGeometry& theme = Themes()[1];
  DoorRunSetup setup;
  setup.program = theme.program;
  setup.line = Caller::Kind::kTelnetNvt;
  setup.init = {"--graphics", "ASC"};
  setup.clockRate = 10;
  setup.pageIni = PageIni("secret", "3", "3");
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  s.Type("1");
  ASSERT_TRUE(s.Shows("Password"));
  s.Type("secret\r");
  ASSERT_TRUE(s.Shows("Reason"));
  s.Type("hi\r");
  ASSERT_TRUE(s.Shows("No response!!!"));
  ASSERT_EQ(s.End(), 0);
  const std::string bytes = s.Received();
  // "@CLS@" still clears the caller's screen and homes the cursor.
  EXPECT_EQ(bytes.rfind("\x1b[2J\x1b[H", 0), 0u);
  // Every escape sequence is a position, the highlight or its reset.
  std::string rest = bytes;
  for (size_t p = rest.find('\x1b'); p != std::string::npos; p = rest.find('\x1b', p + 1)) {
    size_t e = rest.find_first_not_of("0123456789;", p + 2);
    ASSERT_NE(e, std::string::npos);
    std::string seq = rest.substr(p, e + 1 - p);
    bool allowed = rest[e] == 'H' || seq == "\x1b[2J" || seq == "\x1b[0m" || seq == "\x1b[5;1;36m";
    EXPECT_TRUE(allowed) << "colour sequence sent to a plain caller: " << seq.substr(1);
  }
  EXPECT_NE(bytes.find(CursorTo(theme.PromptRow(3), 38) + "Password: "), std::string::npos);
  EXPECT_TRUE(s.ScreensAgree());
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, {{760, 1}}, 3500, 3600));
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The sysop's terminal shows the local screen: what the host-terminal
// renderer drew on the pseudo-terminal, read back by a terminal emulator,
// is the screen the door leaves in its dump, and it stays there, in its
// colours, once the door has given the terminal back.
TEST(SysopsTerminal, ShowsTheLocalScreen) {
  for (const ThemeGeometry& theme : Themes()) {
    SCOPED_TRACE(theme.program);
    DoorRunSetup setup;
    setup.program = theme.program;
    setup.remote = false;
    DoorRun s(setup);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.AtMenu());
    s.Sysop("\r");  // the door ends without drawing anything more
    ASSERT_EQ(s.End(), 0);
    // What the door's terminal shows once the door has given it back: the
    // screen is written out from the same video memory as the dump, after
    // the door's last change to it, so every row agrees, the bar's clock
    // too.
    ASSERT_TRUE(s.door->WaitTerminalClosed());
    const ScreenDump dump = s.Dump();
    ASSERT_EQ(dump.rows(), s.door->ClosedTerminal().rows());
    EXPECT_TRUE(KeepsLastScreen(s.door->ClosedTerminal(), dump));
    EXPECT_TRUE(s.ScreensAgree());
  }
}

// A terminal without an alternate screen (the Linux console) keeps what
// the door drew there; the cursor still ends below it. The door's last
// change, made as it ends, is drawn before the terminal is given back.
TEST(SysopsTerminal, WithoutAnAlternateScreenKeepsWhatWasDrawn) {
  DoorRunSetup setup;
  setup.remote = false;
  setup.env = {"TERM=linux"};
  DoorRun s(setup);
  std::remove(s.node.Path("page.ini").c_str());  // the run-time error is the door's last output
  ASSERT_TRUE(s.Start());
  ASSERT_EQ(s.End(), 2);
  ASSERT_TRUE(s.door->WaitTerminalClosed());
  const ScreenDump dump = s.Dump();
  EXPECT_TRUE(KeepsLastScreen(s.door->ClosedTerminal(), dump));
  EXPECT_NE(s.door->ClosedTerminal().Text().find("Runtime error 002 at "), std::string::npos);
}

// A sysop whose terminal's locale has only ASCII (LANG=C) sees the screen
// in what it can show, the box drawing as lines and corners; Alt, which such
// a terminal may send as 8-bit meta, still works.
TEST(SysopsTerminal, AnAsciiLocaleGetsWhatItCanShow) {
  DoorRunSetup setup;
  setup.remote = false;
  setup.env = {"LANG=C", "LC_ALL=C"};
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  s.Sysop("\xF8");  // Alt-X, as 8-bit meta
  ASSERT_EQ(s.End(), 0);
  ASSERT_TRUE(s.door->WaitTerminalClosed());
  const ScreenDump dump = s.Dump();
  EXPECT_TRUE(KeepsLastScreen(s.door->ClosedTerminal(), dump, {}, Glyphs::kAscii));
  const std::string text = s.door->ClosedTerminal().Text();
  EXPECT_NE(text.find("+----"), std::string::npos) << text;
  // Only ASCII reached the terminal: anything else would show as the
  // replacement character.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }))
      << text;
  EXPECT_TRUE(s.ScreensAgree());
}

// The status bar shows the caller's record in its fields, in the bar's
// colours.
TEST(StatusBar, ShowsTheRecord) {
  DoorRunSetup setup;
  setup.remote = false;
  setup.init = {"--name",      "Jo Caller", "--second-line",     "Somewhere far",
                "--security",  "5",         "--conference",      "ab",
                "--uploads",   "7",         "--upload-amount",   "1234.6",
                "--downloads", "3",         "--download-amount", "10",
                "--s-flag",    "1",         "--f-flag",          "1",
                "--graphics",  "ASC",       "--bar-fg",          "14",
                "--bar-bg",    "4"};
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  s.Sysop("\r");
  ASSERT_EQ(s.End(), 0);
  const ScreenDump dump = s.Dump();
  EXPECT_EQ(Columns(dump.Row(1), 1, 48), "Jo Caller                    SecLvl:[5  ] Left: ");
  EXPECT_EQ(Columns(dump.Row(1), 61, 14), "Flags:[aScQF-]");  // capture is on in a local test
  EXPECT_EQ(Columns(dump.Row(1), 79, 2), "kb");
  EXPECT_EQ(dump.Row(2), "Somewhere far                CnfAxs:[AB ] UL:1235(7)         DL:10(3)");
  for (int row : {1, 2})
    for (int col = 1; col <= 80; ++col) EXPECT_EQ(dump.Attr(row, col), 0x4E) << row << "," << col;
  EXPECT_TRUE(s.ScreensAgree());
}

}  // namespace
}  // namespace e2e
