// Every way the paging session can end, in each program, with a caller on a
// line and in a local session.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/door_run.h"
#include "tests/e2e/themes.h"

namespace e2e {
namespace {

constexpr int kOperators = 3;
constexpr int kRate = 10;  // the countdown's seconds pass ten times faster

// One thing the person on the other side of the door does, or waits for.
struct Step {
  enum Kind { kType, kSysopTypes, kAwaitShown, kAwaitSent } kind;
  std::string text;
  bool callerOnly = false;  // a step only a caller on a line takes
};

Step Type(const std::string& keys) { return {Step::kType, keys}; }
Step SysopTypes(const std::string& keys) { return {Step::kSysopTypes, keys}; }
Step AwaitShown(const std::string& text) { return {Step::kAwaitShown, text}; }
Step AwaitSent(const std::string& text) { return {Step::kAwaitSent, text}; }
Step CallerOnly(Step step) {
  step.callerOnly = true;
  return step;
}

// How the page ends: no page, the countdown runs out, or the sysop answers.
enum class Countdown { kNone, kRunsOut, kAnswered };

// A message the session leaves at the prompt row, column 38: as the screen
// shows it and as the line carried it after the cursor move.
struct PromptMessage {
  std::string shown;
  std::string written;
};

// One way the session can end: what is typed and waited for after the menu
// (the operator's digit first, when one is chosen), and what it leaves.
struct OutcomeCase {
  const char* name;
  int chosen = 0;
  std::vector<Step> steps = {};
  bool passwordAsked = false;
  std::optional<PromptMessage> message = std::nullopt;
  Countdown countdown = Countdown::kNone;
  bool cFlag = false;
  const char* pageSeconds = "5";
};

const OutcomeCase kOutcomes[] = {
    {.name = "EnterAtMenu", .steps = {Type("\r")}},
    {.name = "WrongPassword",
     .chosen = 2,
     .steps = {AwaitShown("Password"), Type("Secret\r")},  // differs only in case
     .passwordAsked = true,
     .message = PromptMessage{"WRONG PSW!!!", "WRONG PSW!!!        \r\n"}},
    {.name = "CFlagSkipsPassword",
     .chosen = 1,
     .steps = {AwaitShown("Reason"), Type("help me\r")},
     .countdown = Countdown::kRunsOut,
     .cFlag = true},
    {.name = "EmptyReason",
     .chosen = 1,
     .steps = {AwaitShown("Password"), Type("secret\r"), AwaitShown("Reason"), Type("\r")},
     .passwordAsked = true,
     .message = PromptMessage{"Hey, No Reason!!!", "Hey, No Reason!!!\r\n"}},
    // The caller's keys during the countdown are not read.
    {.name = "NoResponse",
     .chosen = 3,
     .steps = {AwaitShown("Password"), Type("secret\r"), AwaitShown("Reason"), Type("need help\r"),
               CallerOnly(AwaitSent("Secs Reamaining")), CallerOnly(Type("zz\r"))},
     .passwordAsked = true,
     .countdown = Countdown::kRunsOut},
    {.name = "AnsweredBySysop",
     .chosen = 2,
     .steps = {AwaitShown("Password"), Type("secret\r"), AwaitShown("Reason"), Type("need help\r"),
               AwaitSent("198 "),  // the countdown is running
               SysopTypes("x")},
     .passwordAsked = true,
     .countdown = Countdown::kAnswered,
     .pageSeconds = "200"},
};
constexpr int kOutcomeCount = static_cast<int>(std::size(kOutcomes));

// Remote runs go over the kinds of line in turn. Not the pty line: see
// lines_test.cpp.
const Caller::Kind kLines[] = {Caller::Kind::kTcp,          Caller::Kind::kTelnet,          Caller::Kind::kTelnetNvt,
                               Caller::Kind::kTelnetServer, Caller::Kind::kInheritedTelnet, Caller::Kind::kSocketPair};

using Param = std::tuple<int, int, bool>;  // theme, outcome, remote

Caller::Kind LineFor(const Param& p) {
  int i = std::get<0>(p) + std::get<1>(p);
  return kLines[i % 6];
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
  const Param& p = info.param;
  std::string s = Themes()[static_cast<size_t>(std::get<0>(p))].program + "_" + kOutcomes[std::get<1>(p)].name + "_";
  s += std::get<2>(p) ? Caller::Name(LineFor(p)) : std::string("Local");
  return s;
}

// The text shown at a row and column of a screen.
std::string At(const std::vector<std::string>& screen, int row, int col, int len) {
  return Columns(screen.at(static_cast<size_t>(row - 1)), col, len);
}

// True when text follows the cursor sequence with nothing but colour
// sequences in between.
bool WrittenAt(const std::string& bytes, const std::string& cursor, const std::string& text) {
  for (size_t p = bytes.find(cursor); p != std::string::npos; p = bytes.find(cursor, p + 1)) {
    size_t q = bytes.find(text, p + cursor.size());
    if (q == std::string::npos) return false;
    if (StripAnsi(bytes.substr(p + cursor.size(), q - p - cursor.size())).empty()) return true;
  }
  return false;
}

::testing::AssertionResult Perform(DoorRun& s, const Step& step) {
  switch (step.kind) {
    case Step::kType: s.Type(step.text); break;
    case Step::kSysopTypes: s.Sysop(step.text); break;
    case Step::kAwaitShown: return s.Shows(step.text);
    case Step::kAwaitSent: return s.Sent(step.text);
  }
  return ::testing::AssertionSuccess();
}

class Paging : public ::testing::TestWithParam<Param> {};

TEST_P(Paging, EndsAsTheCallerChose) {
  const ThemeGeometry& theme = Themes()[static_cast<size_t>(std::get<0>(GetParam()))];
  const OutcomeCase& c = kOutcomes[std::get<1>(GetParam())];
  DoorRunSetup setup;
  setup.program = theme.program;
  setup.remote = std::get<2>(GetParam());
  setup.line = LineFor(GetParam());
  setup.clockRate = kRate;
  setup.pageIni = PageIni("secret", c.pageSeconds, std::to_string(kOperators));
  if (c.cFlag) setup.init = {"--c-flag", "1"};
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu(kOperators));

  const int choice = theme.ChoiceRow(kOperators), prompt = theme.PromptRow(kOperators);
  if (c.chosen) s.Type(std::to_string(c.chosen));
  for (const Step& step : c.steps) {
    if (step.callerOnly && !s.remote()) continue;
    ASSERT_TRUE(Perform(s, step)) << "waiting for \"" << step.text << "\"";
  }
  ASSERT_EQ(s.End(), 0) << s.door->Stderr();

  const std::string bytes = s.Received();
  const std::vector<std::string> screen = s.CallerScreen();
  EXPECT_TRUE(s.ScreensAgree());

  // The chosen operator's handle and digit, highlighted.
  const char* handles[] = {"", "Alice", "Bob", "Carol"};
  if (c.chosen) {
    const std::string hl = theme.Highlight(kOperators, c.chosen);
    EXPECT_NE(bytes.find(CursorTo(theme.MenuRow(c.chosen), 22) + hl + handles[c.chosen] + "\x1b[0m\r\n"),
              std::string::npos);
    EXPECT_NE(bytes.find(CursorTo(choice, theme.choiceCol) + hl + std::to_string(c.chosen) + "\x1b[0m\r\n"),
              std::string::npos);
  } else {
    EXPECT_EQ(bytes.find("\x1b[5;"), std::string::npos);
  }
  EXPECT_EQ(bytes.find("zz"), std::string::npos);
  // The password is never shown: six blanks are echoed for it.
  EXPECT_EQ(bytes.find("ecret"), std::string::npos);
  EXPECT_EQ(bytes.find("Password") != std::string::npos, c.passwordAsked);
  if (c.passwordAsked) {
    EXPECT_TRUE(WrittenAt(bytes, CursorTo(prompt, 48), "      \r\n"));
  }
  if (c.message) {
    EXPECT_EQ(At(screen, prompt, 38, static_cast<int>(c.message->shown.size())), c.message->shown);
    EXPECT_TRUE(WrittenAt(bytes, CursorTo(prompt, 38), c.message->written));
  }

  const bool paged = c.countdown != Countdown::kNone;
  switch (c.countdown) {
    case Countdown::kRunsOut: {
      // From one below the seconds down to 0 at column 55, one a second,
      // then the message.
      const int seconds = std::stoi(c.pageSeconds);
      size_t at = 0;
      for (int n = seconds - 1; n >= 0; --n) {
        std::string step = CursorTo(choice, 55);
        at = bytes.find(step, at);
        ASSERT_NE(at, std::string::npos) << "no countdown step for " << n;
        EXPECT_TRUE(StripAnsi(bytes.substr(at + step.size())).rfind(std::to_string(n) + " ", 0) == 0) << n;
        at += step.size();
      }
      EXPECT_EQ(Count(bytes, CursorTo(choice, 55)), static_cast<size_t>(seconds));
      EXPECT_EQ(At(screen, choice, 38, 14), "No response!!!");
      break;
    }
    case Countdown::kAnswered:
      // The countdown stopped where the key was seen; no message.
      EXPECT_EQ(bytes.find("No response"), std::string::npos);
      EXPECT_GE(Count(bytes, CursorTo(choice, 55)), 2u);
      EXPECT_LT(Count(bytes, CursorTo(choice, 55)), 200u);
      EXPECT_EQ(At(screen, choice, 38, 15), "Secs Reamaining");
      break;
    case Countdown::kNone: EXPECT_EQ(bytes.find("Secs Reamaining"), std::string::npos); break;
  }

  // The exit goes through the door exit: the cursor on the exit row (the
  // terminal keeps it on its last row), then VRDOOR written back.
  const std::string exitMove = CursorTo(theme.ExitRow(kOperators), 1);
  EXPECT_TRUE(bytes.size() >= exitMove.size() &&
              bytes.compare(bytes.size() - exitMove.size(), exitMove.size(), exitMove) == 0)
      << "the exit's cursor move is not the last thing sent";
  AnsiTerminal term;
  term.Receive(bytes);
  int row, col;
  term.Cursor(row, col);
  EXPECT_EQ(row, std::min(theme.ExitRow(kOperators), 25));
  EXPECT_EQ(col, 1);
  std::vector<ByteChange> changes;
  if (paged) changes.push_back({760, 1});
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, changes, 3600 - 300, 3600));
  if (s.remote()) {
    EXPECT_FALSE(s.node.Exists("CAPTURE/VRCAP1.CAP"));
    EXPECT_TRUE(s.caller->WaitClosedByDoor());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryTheme, Paging,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Range(0, kOutcomeCount),
                                            ::testing::Bool()),
                         ParamName);

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The Backspace key of most terminals sends DEL: at the reason prompt it
// erases on the caller's screen and in the line, so a reason typed and
// taken back is no reason.
TEST(ReasonPrompt, DelFromTheCallersBackspaceKeyErases) {
  const ThemeGeometry& theme = Themes()[0];
  DoorRunSetup setup;
  setup.line = Caller::Kind::kTelnet;
  setup.init = {"--c-flag", "1"};
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  s.Type("1");
  ASSERT_TRUE(s.Shows("Reason"));
  s.Type("hi\x7f\x7f\r");
  ASSERT_EQ(s.End(), 0) << s.door->Stderr();
  const std::string bytes = s.Received();
  const std::string erase = "\b \b \b \b";  // BS, space, BS as the line sends each BS
  EXPECT_NE(bytes.find(CursorTo(theme.PromptRow(3), 46) + "hi" + erase + erase + "\r\n"), std::string::npos);
  EXPECT_EQ(bytes.find('\x7f'), std::string::npos);
  EXPECT_EQ(Columns(s.CallerScreen().at(static_cast<size_t>(theme.PromptRow(3) - 1)), 38, 17), "Hey, No Reason!!!");
  EXPECT_EQ(bytes.find("Secs Reamaining"), std::string::npos);
  EXPECT_TRUE(s.ScreensAgree());
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, {}, 3500, 3600));
}

}  // namespace
}  // namespace e2e
