// Every way the paging session can end, in each program, with a caller on a
// line and in a local session.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/e2e/session.h"
#include "tests/e2e/themes.h"

namespace e2e {
namespace {

enum class Outcome { kEnterAtMenu, kWrongPassword, kCFlag, kEmptyReason, kNoResponse, kAnswered };

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kEnterAtMenu: return "EnterAtMenu";
    case Outcome::kWrongPassword: return "WrongPassword";
    case Outcome::kCFlag: return "CFlagSkipsPassword";
    case Outcome::kEmptyReason: return "EmptyReason";
    case Outcome::kNoResponse: return "NoResponse";
    case Outcome::kAnswered: return "AnsweredBySysop";
  }
  return "?";
}

void PrintTo(Outcome o, std::ostream* os) { *os << OutcomeName(o); }

constexpr int kOperators = 3;
constexpr int kRate = 10;  // the countdown's seconds pass ten times faster
const Outcome kOutcomes[] = {Outcome::kEnterAtMenu, Outcome::kWrongPassword, Outcome::kCFlag,
                             Outcome::kEmptyReason, Outcome::kNoResponse, Outcome::kAnswered};
// Remote runs go over the kinds of line in turn. Not the pty line: see
// lines_test.cpp.
const Caller::Kind kLines[] = {Caller::Kind::kTcp,          Caller::Kind::kTelnet,
                               Caller::Kind::kTelnetNvt,    Caller::Kind::kTelnetServer,
                               Caller::Kind::kInheritedTelnet, Caller::Kind::kSocketPair};

using Param = std::tuple<int, Outcome, bool>;  // theme, outcome, remote

Caller::Kind LineFor(const Param& p) {
  int i = std::get<0>(p) + static_cast<int>(std::get<1>(p));
  return kLines[i % 6];
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
  const Param& p = info.param;
  std::string s = Themes()[static_cast<size_t>(std::get<0>(p))].program + "_" + OutcomeName(std::get<1>(p)) + "_";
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

class Paging : public ::testing::TestWithParam<Param> {};

TEST_P(Paging, EndsAsTheCallerChose) {
  const ThemeGeometry& theme = Themes()[static_cast<size_t>(std::get<0>(GetParam()))];
  const Outcome outcome = std::get<1>(GetParam());
  SessionSetup setup;
  setup.program = theme.program;
  setup.remote = std::get<2>(GetParam());
  setup.line = LineFor(GetParam());
  setup.clockRate = kRate;
  setup.pageIni = PageIni("secret", outcome == Outcome::kAnswered ? "200" : "5", std::to_string(kOperators));
  if (outcome == Outcome::kCFlag) setup.init = {"--c-flag", "1"};
  Session s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu(kOperators));

  const int choice = theme.ChoiceRow(kOperators), prompt = theme.PromptRow(kOperators);
  int chosen = 0;
  auto choose = [&](int op) {
    chosen = op;
    s.Type(std::to_string(op));
  };
  auto password = [&](const std::string& typed) {
    ASSERT_TRUE(s.Shows("Password"));
    s.Type(typed + "\r");
  };
  auto reason = [&](const std::string& typed) {
    ASSERT_TRUE(s.Shows("Reason"));
    s.Type(typed + "\r");
  };
  switch (outcome) {
    case Outcome::kEnterAtMenu: s.Type("\r"); break;
    case Outcome::kWrongPassword:
      choose(2);
      password("Secret");  // differs only in case
      break;
    case Outcome::kCFlag:
      choose(1);
      reason("help me");
      break;
    case Outcome::kEmptyReason:
      choose(1);
      password("secret");
      reason("");
      break;
    case Outcome::kNoResponse:
      choose(3);
      password("secret");
      reason("need help");
      if (s.remote()) {
        // The caller's keys during the countdown are not read.
        ASSERT_TRUE(s.Sent("Secs Reamaining"));
        s.Type("zz\r");
      }
      break;
    case Outcome::kAnswered:
      choose(2);
      password("secret");
      reason("need help");
      ASSERT_TRUE(s.Sent("198 "));  // the countdown is running
      s.Sysop("x");
      break;
  }
  if (::testing::Test::HasFatalFailure()) return;  // a prompt never came
  ASSERT_EQ(s.End(), 0) << s.door->Stderr();

  const std::string bytes = s.Received();
  const std::vector<std::string> screen = s.CallerScreen();
  EXPECT_TRUE(s.ScreensAgree());

  // The chosen operator's handle and digit, highlighted.
  const char* handles[] = {"", "Alice", "Bob", "Carol"};
  if (chosen) {
    const std::string hl = theme.Highlight(kOperators, chosen);
    EXPECT_NE(bytes.find(CursorTo(theme.MenuRow(chosen), 22) + hl + handles[chosen] + "\x1b[0m\r\n"), std::string::npos);
    EXPECT_NE(bytes.find(CursorTo(choice, theme.choiceCol) + hl + std::to_string(chosen) + "\x1b[0m\r\n"),
              std::string::npos);
  } else {
    EXPECT_EQ(bytes.find("\x1b[5;"), std::string::npos);
  }
  EXPECT_EQ(bytes.find("zz"), std::string::npos);
  // The password is never shown: six blanks are echoed for it.
  EXPECT_EQ(bytes.find("ecret"), std::string::npos);
  bool asked = outcome != Outcome::kEnterAtMenu && outcome != Outcome::kCFlag;
  EXPECT_EQ(bytes.find("Password") != std::string::npos, asked);
  if (asked) {
    EXPECT_TRUE(WrittenAt(bytes, CursorTo(prompt, 48), "      \r\n"));
  }

  bool paged = outcome == Outcome::kCFlag || outcome == Outcome::kNoResponse || outcome == Outcome::kAnswered;
  switch (outcome) {
    case Outcome::kWrongPassword:
      EXPECT_EQ(At(screen, prompt, 38, 12), "WRONG PSW!!!");
      EXPECT_TRUE(WrittenAt(bytes, CursorTo(prompt, 38), "WRONG PSW!!!        \r\n"));
      break;
    case Outcome::kEmptyReason:
      EXPECT_EQ(At(screen, prompt, 38, 17), "Hey, No Reason!!!");
      EXPECT_TRUE(WrittenAt(bytes, CursorTo(prompt, 38), "Hey, No Reason!!!\r\n"));
      break;
    case Outcome::kCFlag:
    case Outcome::kNoResponse: {
      // 4 down to 0 at column 55, one a second, then the message.
      size_t at = 0;
      for (int n = 4; n >= 0; --n) {
        std::string step = CursorTo(choice, 55);
        at = bytes.find(step, at);
        ASSERT_NE(at, std::string::npos) << "no countdown step for " << n;
        EXPECT_TRUE(StripAnsi(bytes.substr(at + step.size())).rfind(std::to_string(n) + " ", 0) == 0) << n;
        at += step.size();
      }
      EXPECT_EQ(Count(bytes, CursorTo(choice, 55)), 5u);
      EXPECT_EQ(At(screen, choice, 38, 14), "No response!!!");
      break;
    }
    case Outcome::kAnswered:
      // The countdown stopped where the key was seen; no message.
      EXPECT_EQ(bytes.find("No response"), std::string::npos);
      EXPECT_GE(Count(bytes, CursorTo(choice, 55)), 2u);
      EXPECT_LT(Count(bytes, CursorTo(choice, 55)), 200u);
      EXPECT_EQ(At(screen, choice, 38, 15), "Secs Reamaining");
      break;
    default: break;
  }
  if (!paged) {
    EXPECT_EQ(bytes.find("Secs Reamaining"), std::string::npos);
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
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::ValuesIn(kOutcomes),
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
  SessionSetup setup;
  setup.line = Caller::Kind::kTelnet;
  setup.init = {"--c-flag", "1"};
  Session s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  s.Type("1");
  ASSERT_TRUE(s.Shows("Reason"));
  s.Type("hi\x7f\x7f\r");
  ASSERT_EQ(s.End(), 0) << s.door->Stderr();
  const std::string bytes = s.Received();
  const std::string erase = "\b \b \b \b";  // BS, space, BS as the line sends each BS
  EXPECT_NE(bytes.find(CursorTo(theme.PromptRow(3), 46) + "hi" + erase + erase + "\r\n"), std::string::npos);
  EXPECT_EQ(bytes.find("\x7f"), std::string::npos);
  EXPECT_EQ(Columns(s.CallerScreen().at(static_cast<size_t>(theme.PromptRow(3) - 1)), 38, 17), "Hey, No Reason!!!");
  EXPECT_EQ(bytes.find("Secs Reamaining"), std::string::npos);
  EXPECT_TRUE(s.ScreensAgree());
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, {}, 3500, 3600));
}

}  // namespace
}  // namespace e2e
