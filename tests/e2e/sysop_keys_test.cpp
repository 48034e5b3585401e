// The sysop's keys that change the session: the flags, the caller's
// graphics, capture, the status bar and the macros, each seen on both
// screens and in VRDOOR as the door writes it back.
#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/door_run.h"
#include "tests/e2e/themes.h"

namespace e2e {
namespace {

const ThemeGeometry kTheme = Themes()[0];
const int kPrompt = kTheme.PromptRow(3);

// What the sysop does at the menu and how the caller carries on.
using Script = std::function<void(DoorRun&)>;
// Checks on what the caller received.
using Check = std::function<void(DoorRun&, const std::string&)>;

struct KeyCase {
  const char* name;
  std::vector<std::string> init;
  Script script;
  std::vector<ByteChange> changes;
  const char* flags;  // the bar's flags field at the end; empty when the bar is off
  Check check;
  bool barShown = true;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
std::string KeyName(const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; }

// The caller picks operator 1 and gets the password wrong.
void WrongPassword(DoorRun& s) {
  s.Type("1");
  ASSERT_TRUE(s.Shows("Password"));
  s.Type("nope\r");
}

void Enter(DoorRun& s) { s.Type("\r"); }

// Waits until the bar's flags field reads as given.
void FlagsShow(DoorRun& s, const std::string& flags) { ASSERT_TRUE(s.door->WaitForConsole("Flags:[" + flags + "-]")); }

// clang-format off
const KeyCase kKeys[] = {
    {"AltS", {}, [](DoorRun& s) { s.Sysop(key::Alt('s')); FlagsShow(s, "AScqf"); Enter(s); },
     {{754, 1}}, "AScqf", nullptr},
    {"AltF", {}, [](DoorRun& s) { s.Sysop(key::Alt('f')); FlagsShow(s, "AscqF"); Enter(s); },
     {{758, 1}}, "AscqF", nullptr},
    {"AltCWaivesThePassword", {"--time", "3600"},
     [](DoorRun& s) {
       s.Sysop(key::Alt('c'));
       FlagsShow(s, "AsCqf");
       s.Type("1");
       ASSERT_TRUE(s.Shows("Reason"));
       s.Type("\r");  // no reason: no page
     },
     {{755, 1}}, "AsCqf",
     [](DoorRun&, const std::string& bytes) {
       EXPECT_EQ(bytes.find("Password"), std::string::npos);
       EXPECT_NE(bytes.find("Hey, No Reason!!!"), std::string::npos);
     }},
    {"AltCTakesTheWaiverBack", {"--c-flag", "1"},
     [](DoorRun& s) { s.Sysop(key::Alt('c')); FlagsShow(s, "Ascqf"); WrongPassword(s); },
     {{755, 0}}, "Ascqf",
     [](DoorRun&, const std::string& bytes) { EXPECT_NE(bytes.find("WRONG PSW!!!"), std::string::npos); }},
    {"AltASendsPlainText", {},
     [](DoorRun& s) { s.Sysop(key::Alt('a')); FlagsShow(s, "ascqf"); WrongPassword(s); },
     {}, "ascqf",  // the graphics field is written back as it was
     [](DoorRun&, const std::string& bytes) {
       // Colour codes send nothing now; raw output (the highlight) still
       // goes as it is.
       EXPECT_NE(bytes.find(CursorTo(kPrompt, 38) + "Password: "), std::string::npos);
       EXPECT_NE(bytes.find(CursorTo(kPrompt, 38) + "WRONG PSW!!!"), std::string::npos);
       EXPECT_NE(bytes.find(kTheme.highlight + "Alice"), std::string::npos);
     }},
    {"AltQStartsCapture", {},
     [](DoorRun& s) { s.Sysop(key::Alt('q')); FlagsShow(s, "AscQf"); WrongPassword(s); },
     {{757, 1}}, "AscQf",
     [](DoorRun& s, const std::string& bytes) {
       // The capture holds what was sent from Alt-Q on, and only that.
       std::string capture = ExpandBackspaces(s.node.Capture());
       ASSERT_FALSE(capture.empty());
       EXPECT_EQ(bytes.substr(bytes.size() - std::min(bytes.size(), capture.size())), capture);
       EXPECT_EQ(capture.find("Numba"), std::string::npos);
       EXPECT_NE(capture.find("WRONG PSW!!!"), std::string::npos);
     }},
    {"AltQTwiceLeavesAGap", {"--capture", "1"},
     [](DoorRun& s) {
       s.Sysop(key::Alt('q'));
       FlagsShow(s, "Ascqf");
       s.Type("2");  // highlighted while capture is off
       ASSERT_TRUE(s.Shows("Password"));
       s.Sysop(key::Alt('q'));
       FlagsShow(s, "AscQf");
       s.Type("nope\r");
     },
     {}, "AscQf",
     [](DoorRun& s, const std::string& bytes) {
       std::string capture = s.node.Capture();
       EXPECT_NE(capture.find("Numba"), std::string::npos);
       EXPECT_EQ(capture.find("Bob\x1b[0m"), std::string::npos);
       EXPECT_NE(bytes.find("Bob\x1b[0m"), std::string::npos);
       EXPECT_NE(capture.find("WRONG PSW!!!"), std::string::npos);
     }},
    {"F10HidesTheBar", {},
     [](DoorRun& s) {
       s.Sysop(key::kF10);
       ASSERT_TRUE(WaitUntil([&] { return s.door->Console().at(0).empty(); }));
       Enter(s);
     },
     {{756, 0}}, "", nullptr, false},
    {"F10TwiceShowsItAgain", {},
     [](DoorRun& s) {
       s.Sysop(key::kF10);
       ASSERT_TRUE(WaitUntil([&] { return s.door->Console().at(0).empty(); }));
       s.Sysop(key::kF10);
       FlagsShow(s, "Ascqf");
       Enter(s);
     },
     {{756, 1}}, "Ascqf", nullptr},
    {"ShiftF1MacroEndsThePassword", {},
     [](DoorRun& s) {
       s.Type("1");
       ASSERT_TRUE(s.Shows("Password"));
       s.Type("sec");
       ASSERT_TRUE(s.Sent(CursorTo(kPrompt, 48) + "   "));
       s.Sysop(key::ShiftF(1));  // the macro ends the line input with "sec"
       ASSERT_TRUE(s.Sent("Hello from the sysop, one moment please!"));
       s.Type("ret\r");  // too late: the password was "sec"
     },
     {}, "Ascqf",
     [](DoorRun&, const std::string& bytes) {
       EXPECT_NE(bytes.find("\x1b[1;33mHello from the sysop, one moment please!"), std::string::npos);
       EXPECT_NE(bytes.find("WRONG PSW!!!"), std::string::npos);
     }},
    {"CtrlF1SendsMacro11", {"--macro11", "@X0BAnd this is macro eleven"},
     [](DoorRun& s) {
       s.Sysop(key::CtrlF(1));
       ASSERT_TRUE(s.Sent("macro eleven"));
       Enter(s);
     },
     {}, "Ascqf",
     [](DoorRun&, const std::string& bytes) {
       EXPECT_NE(bytes.find("\x1b[1;36mAnd this is macro eleven"), std::string::npos);
     }},
};
// clang-format on

class SysopKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SysopKeys, AreWrittenBack) {
  const KeyCase& c = GetParam();
  DoorRunSetup setup;
  setup.init = c.init;
  DoorRun s(setup);
  if (std::string(c.name) == "F10TwiceShowsItAgain") {
    // A flag of 2 is on, and is written back as 1; a BBS that wrote a
    // longer file gets exactly one record back.
    s.node.PatchDoorInfo(756, 2);
    s.node.PadDoorInfo(47);
  }
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  c.script(s);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(s.End(), 0) << s.door->Stderr();

  const ScreenDump dump = s.Dump();
  if (c.barShown) {
    EXPECT_NE(dump.Row(1).find(std::string("Flags:[") + c.flags + "-]"), std::string::npos) << dump.Row(1);
    EXPECT_TRUE(s.ScreensAgree());
  } else {
    // The bar's rows are erased to black; the door's screen stays where it
    // was drawn, below them.
    for (int row : {1, 2}) {
      EXPECT_EQ(dump.Row(row), "");
      for (int col = 1; col <= 80; ++col) EXPECT_EQ(dump.Attr(row, col), 0) << row << "," << col;
    }
    ScreenMap map;
    map.bar = false;
    EXPECT_TRUE(s.ScreensAgree(map));
  }
  if (c.check) c.check(s, s.Received());
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, c.changes, 3500, 3600));
}

INSTANTIATE_TEST_SUITE_P(AtTheMenu, SysopKeys, ::testing::ValuesIn(kKeys), KeyName);

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Every macro key as an xterm sends it: Shift-F1 to Shift-F10 send macros 1
// to 10, Ctrl-F1 to Ctrl-F10 macros 11 to 20.
TEST(Macros, EveryKeySendsItsOwn) {
  DoorRunSetup setup;
  for (int k = 1; k <= 20; ++k) {
    setup.init.push_back("--macro" + std::to_string(k));
    setup.init.push_back("<m" + std::to_string(k) + ">");
  }
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  std::string expected;
  for (int k = 1; k <= 20; ++k) {
    s.Sysop(k <= 10 ? key::ShiftF(k) : key::CtrlF(k - 10));
    expected += "<m" + std::to_string(k) + ">";
    ASSERT_TRUE(s.Sent("<m" + std::to_string(k) + ">")) << "macro key " << k;
  }
  s.Type("\r");
  ASSERT_EQ(s.End(), 0);
  // Each macro is written where the last one ended.
  EXPECT_NE(StripAnsi(s.Received()).find(expected), std::string::npos);
  EXPECT_TRUE(s.ScreensAgree());
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, {}, 3500, 3600));
}

}  // namespace
}  // namespace e2e
