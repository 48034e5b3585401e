// The caller hangs up wherever the door waits: the door notices the lost
// carrier, writes the carrier-lost flag back and ends with exit code 0.
#include <gtest/gtest.h>

#include "tests/e2e/door_run.h"
#include "tests/e2e/themes.h"

namespace e2e {
namespace {

enum class Where { kMenu, kPassword, kReason, kChat, kPause, kCountdown };

struct Case {
  const char* name;
  Where where;
  Caller::Kind line;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

const Case kCases[] = {
    // At the menu over every kind of line: each line has its own way of
    // telling that the caller went.
    {"MenuTcp", Where::kMenu, Caller::Kind::kTcp},
    {"MenuTelnet", Where::kMenu, Caller::Kind::kTelnet},
    {"MenuTelnetNvt", Where::kMenu, Caller::Kind::kTelnetNvt},
    {"MenuTelnetServer", Where::kMenu, Caller::Kind::kTelnetServer},
    {"MenuInheritedTelnet", Where::kMenu, Caller::Kind::kInheritedTelnet},
    {"MenuSocketPair", Where::kMenu, Caller::Kind::kSocketPair},
    {"MenuPty", Where::kMenu, Caller::Kind::kPty},
    {"PasswordTelnet", Where::kPassword, Caller::Kind::kTelnet},
    {"PasswordPty", Where::kPassword, Caller::Kind::kPty},
    {"ReasonTcp", Where::kReason, Caller::Kind::kTcp},
    {"ReasonInheritedTelnet", Where::kReason, Caller::Kind::kInheritedTelnet},
    {"ChatTelnet", Where::kChat, Caller::Kind::kTelnet},
    {"ChatSocketPair", Where::kChat, Caller::Kind::kSocketPair},
    {"PausePromptTcp", Where::kPause, Caller::Kind::kTcp},
    {"PausePromptPty", Where::kPause, Caller::Kind::kPty},
    {"CountdownTelnet", Where::kCountdown, Caller::Kind::kTelnet},
    {"CountdownSocketPair", Where::kCountdown, Caller::Kind::kSocketPair},
};

class CarrierLost : public ::testing::TestWithParam<Case> {};

TEST_P(CarrierLost, EndsTheDoorWithTheFlagWrittenBack) {
  const Case& c = GetParam();
  const ThemeGeometry& theme = Themes()[0];
  DoorRunSetup setup;
  setup.line = c.line;
  setup.init = {"--capture", "1"};
  std::vector<std::string> ini = PageIni("secret", "30", "3");
  // A pause prompt in the first handle stops the menu right there.
  if (c.where == Where::kPause) ini[3] = "Al\x01ice";
  setup.pageIni = ini;
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());

  std::vector<ByteChange> changes = {{740, 1}};
  switch (c.where) {
    case Where::kMenu: ASSERT_TRUE(s.AtMenu()); break;
    case Where::kPassword:
      ASSERT_TRUE(s.AtMenu());
      s.Type("1");
      ASSERT_TRUE(s.Sent(CursorTo(theme.PromptRow(3), 48)));
      s.Type("sec");  // half a password
      ASSERT_TRUE(s.Sent(CursorTo(theme.PromptRow(3), 48) + "   "));
      break;
    case Where::kReason:
      ASSERT_TRUE(s.AtMenu());
      s.Type("1");
      ASSERT_TRUE(s.Shows("Password"));
      s.Type("secret\r");
      ASSERT_TRUE(s.Sent(CursorTo(theme.PromptRow(3), 46)));
      break;
    case Where::kChat:
      ASSERT_TRUE(s.AtMenu());
      s.Sysop(key::kF1);
      ASSERT_TRUE(s.Shows("This is Sysop, How can I help you?"));
      s.Type("bye");
      ASSERT_TRUE(s.Shows("bye"));
      changes.push_back({737, 1});  // the chat flag stays set
      break;
    case Where::kPause:
      ASSERT_TRUE(s.Shows("(Pause)...Space to Resume:"));
      s.Type("q");  // not a key that ends the pause
      break;
    case Where::kCountdown:
      // The second step of a 30-second page.
      ASSERT_TRUE(s.AtMenu());
      s.Type("1");
      ASSERT_TRUE(s.Shows("Password"));
      s.Type("secret\r");
      ASSERT_TRUE(s.Shows("Reason"));
      s.Type("help\r");
      ASSERT_TRUE(s.Shows("Secs Reamaining: 28"));
      changes.push_back({760, 1});
      break;
  }
  s.caller->HangUp();
  // A page that played out would take the rest of its 30 seconds; the
  // hang-up ends it at the next step, after the tune's 2-second fade.
  ASSERT_EQ(s.End(c.where == Where::kCountdown ? 15s : kPatience), 0) << s.door->Stderr();
  if (c.where == Where::kCountdown) {
    EXPECT_EQ(s.node.Capture().find("No response"), std::string::npos);
    EXPECT_EQ(s.node.Capture().find("26 "), std::string::npos) << "the countdown went on after the hang-up";
  }

  // Nothing was sent after the hang-up that the caller did not see, and
  // the local console shows the screen the caller last had.
  ScreenMap map;
  if (c.where == Where::kChat) {
    // The chat begins with CR LF LF below the menu's choice row (18): the
    // caller's terminal moves two rows, the local output cursor one.
    map.Allow(19, 21, "the chat's opening line ends a row higher on the local screen, over the art");
    const std::vector<std::string> chat = {"This is Sysop, How can I help you?", "bye"};
    EXPECT_TRUE(LinesInOrder(s.CallerScreen(), chat));
    EXPECT_TRUE(LinesInOrder(s.Dump().text, chat));
  }
  EXPECT_TRUE(s.ScreensAgree(map));
  EXPECT_TRUE(CaptureMatchesCaller(s.node.Capture(), s.Received(), LineEnd::kCallerHungUp));
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, changes, 3600 - 60, 3600));
  if (c.where == Where::kPause) {
    EXPECT_EQ(s.Received().find("ice"), std::string::npos);  // the menu never went on
  }
}

INSTANTIATE_TEST_SUITE_P(Everywhere, CarrierLost, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace e2e
