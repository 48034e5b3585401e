// UTF-8 callers: a caller on a line with charset=utf8 sees the local screen
// on a UTF-8 terminal and types UTF-8; charset=auto asks the caller's
// terminal and codes as it answered.
#include <gtest/gtest.h>

#include "tests/e2e/door_run.h"
#include "tests/e2e/themes.h"

namespace e2e {
namespace {

std::string KindName(const ::testing::TestParamInfo<Caller::Kind>& info) { return Caller::Name(info.param); }

// The caller's line of the setup, with the charset option after it.
void WithCharset(DoorRun& s, const std::string& charset) {
  s.given.env.push_back("VIREO_COM1=" + s.caller->LineSetting() + ",charset=" + charset);
}

class Utf8Caller : public ::testing::TestWithParam<Caller::Kind> {};

TEST_P(Utf8Caller, SeesTheLocalScreenAndTypesAccentedLetters) {
  DoorRunSetup setup;
  setup.line = GetParam();
  setup.clockRate = 10;
  setup.init = {"--capture", "1"};
  setup.pageIni = PageIni("secret", "3", "3");
  DoorRun s(setup);
  WithCharset(s, "utf8");
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  s.Type("2");
  ASSERT_TRUE(s.Sent("Password"));
  s.Type("secret\r");
  ASSERT_TRUE(s.Sent("Reason"));
  s.Type("caf\xC3\xA9 \xE2\x82\xAC\r");  // "café €": the euro sign is not in code page 437
  ASSERT_TRUE(s.Sent("caf\xC3\xA9 ?")) << "the door's echo, in UTF-8";
  ASSERT_EQ(s.End(), 0) << s.door->Stderr();

  const std::string received = s.Received();
  const std::vector<std::string> screen = RenderCallerScreen(received, 25, LineCharset::kUtf8);
  EXPECT_TRUE(ScreensAgree(screen, s.Dump()));
  EXPECT_EQ(Columns(screen.at(17), 38, 14), "No response!!!");
  // The line carried the door's bytes, each coded; the capture, the local
  // screen and the records stay code page 437.
  const std::string capture = s.node.Capture();
  EXPECT_NE(capture.find("caf\x82 ?"), std::string::npos);
  EXPECT_TRUE(CaptureMatchesCaller(Cp437ToUtf8(capture), received));
  EXPECT_NE(s.Dump().Text().find("café ?"), std::string::npos) << s.Dump().Text();
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, {{760, 1}}, 3500, 3600));
}

INSTANTIATE_TEST_SUITE_P(Lines, Utf8Caller,
                         ::testing::Values(Caller::Kind::kTcp, Caller::Kind::kInheritedTelnet,
                                           Caller::Kind::kTelnetNvt),
                         KindName);

// ---- charset=auto -------------------------------------------------------------

struct Terminal {
  const char* name;
  LineCharset shows;
  bool answers;
  bool typesAhead;  // the caller chooses before the door has drawn anything
  const char* stderrSays;
};

const Terminal kTerminals[] = {
    {"Utf8Terminal", LineCharset::kUtf8, true, false, "the caller's terminal shows UTF-8"},
    {"BbsTerminal", LineCharset::kCp437, true, false, "the caller's terminal shows code page 437"},
    {"BbsTerminalTypingAhead", LineCharset::kCp437, true, true, "the caller's terminal shows code page 437"},
    {"SilentTerminal", LineCharset::kCp437, false, true, "the caller's terminal did not answer"},
};

class AutoCharset : public ::testing::TestWithParam<Terminal> {};

// A telnet caller as vireo-node hands one on. The caller chooses operator 2,
// at the menu or before the door has drawn anything. The terminal's answers
// hold the digits 1 to 3: had they reached the door, the first would have
// chosen at the menu.
TEST_P(AutoCharset, PicksWhatTheTerminalShows) {
  const Terminal& t = GetParam();
  DoorRunSetup setup;
  setup.line = Caller::Kind::kInheritedTelnet;
  setup.pageIni = PageIni("secret", "3", "3");
  DoorRun s(setup);
  WithCharset(s, "auto");
  ASSERT_TRUE(s.Start());
  if (t.typesAhead) s.Type("2");

  // The caller's terminal: it draws what comes and answers what it is asked.
  AnsiTerminal terminal(25, t.shows);
  size_t seen = 0;
  auto answering = [&](const std::string& until) {
    return WaitUntil([&] {
      const std::string r = s.Received();
      terminal.Receive(r.substr(seen));
      seen = r.size();
      const std::string answers = terminal.TakeAnswers();
      if (t.answers && !answers.empty()) s.Type(answers);
      return r.find(until) != std::string::npos;
    });
  };
  if (!t.typesAhead) {
    ASSERT_TRUE(answering(CursorTo(Themes()[0].ChoiceRow(3), Themes()[0].choiceCol))) << s.Received();
    s.Type("2");
  }
  ASSERT_TRUE(answering("Password")) << s.Received();
  s.Type("nope\r");
  ASSERT_TRUE(answering("WRONG PSW!!!"));
  ASSERT_EQ(s.End(), 0) << s.door->Stderr();

  EXPECT_NE(s.door->Stderr().find("COM1: " + std::string(t.stderrSays)), std::string::npos) << s.door->Stderr();
  const std::string received = s.Received();
  const ThemeGeometry& theme = Themes()[0];
  EXPECT_NE(received.find(CursorTo(theme.MenuRow(2), 22) + theme.Highlight(3, 2) + "Bob"), std::string::npos)
      << "the caller's key chose";
  EXPECT_EQ(received.find(CursorTo(theme.MenuRow(1), 22) + theme.Highlight(3, 1) + "Alice"), std::string::npos)
      << "an answer was taken as a key";
  EXPECT_TRUE(ScreensAgree(RenderCallerScreen(received, 25, t.shows), s.Dump()));
}

INSTANTIATE_TEST_SUITE_P(Terminals, AutoCharset, ::testing::ValuesIn(kTerminals),
                         [](const ::testing::TestParamInfo<Terminal>& p) { return std::string(p.param.name); });

// A terminal slower than the probe's bound, whose answers then come in
// pieces, each in a read of its own: byte by byte, as a slow serial line
// delivers them, or in two packets. They hold the digits 1 to 3, as above.
// Or a terminal that never answers, whose caller types ESC and a choice at
// the menu: the ESC still takes the two bytes after it, though they begin
// as an answer would.
enum class Comes { kNever, kByteByByte, kInTwoPackets };

struct LateTerminal {
  const char* name;
  Comes answers;
  const char* typed;  // at the menu
  int chosen;         // the operator that key chooses
};

const LateTerminal kLateTerminals[] = {
    {"AnswersByteByByte", Comes::kByteByByte, "2", 2},
    {"AnswersInTwoPackets", Comes::kInTwoPackets, "2", 2},
    {"NeverAnswersAndTheCallerTypesEsc", Comes::kNever, "\x1b[23", 3},
};

void PrintTo(const LateTerminal& t, std::ostream* os) { *os << t.name; }

class LateAnswer : public ::testing::TestWithParam<LateTerminal> {};

TEST_P(LateAnswer, OnlyTheCallersKeysReachTheDoor) {
  const LateTerminal& t = GetParam();
  DoorRunSetup setup;
  setup.line = Caller::Kind::kSocketPair;
  setup.pageIni = PageIni("secret", "3", "3");
  DoorRun s(setup);
  WithCharset(s, "auto");
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(WaitUntil([&] { return s.door->Stderr().find("did not answer") != std::string::npos; }))
      << s.door->Stderr();
  if (t.answers != Comes::kNever) {
    AnsiTerminal terminal(25, LineCharset::kCp437);
    terminal.Receive(s.Received());
    const std::string answers = terminal.TakeAnswers();
    ASSERT_NE(answers.find_first_of("123"), std::string::npos) << answers;
    std::vector<std::string> pieces;
    if (t.answers == Comes::kByteByByte)
      for (char c : answers) pieces.emplace_back(1, c);
    else pieces = {answers.substr(0, 4), answers.substr(4)};  // cut inside the first
    for (const std::string& piece : pieces) {
      s.Type(piece);
      ASSERT_TRUE(s.caller->WaitRead());
    }
  }
  ASSERT_TRUE(s.AtMenu());
  s.Type(t.typed);
  ASSERT_TRUE(s.Sent("Password")) << s.Received();
  s.Type("nope\r");
  ASSERT_TRUE(s.Sent("WRONG PSW!!!"));
  ASSERT_EQ(s.End(), 0) << s.door->Stderr();

  const std::string received = s.Received();
  const ThemeGeometry& theme = Themes()[0];
  const char* handles[] = {"Alice", "Bob", "Carol"};
  for (int op = 1; op <= 3; ++op)
    EXPECT_EQ(
        received.find(CursorTo(theme.MenuRow(op), 22) + theme.Highlight(3, op) + handles[op - 1]) != std::string::npos,
        op == t.chosen)
        << "operator " << op;
}

INSTANTIATE_TEST_SUITE_P(Terminals, LateAnswer, ::testing::ValuesIn(kLateTerminals),
                         [](const ::testing::TestParamInfo<LateTerminal>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
