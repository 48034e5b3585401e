// The pause prompt a byte 1 in colour-code output brings up: its exact
// bytes, what ends it, and how much it erases.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "doorkit/pause.h"
#include "tests/doorkit/input_fixture.h"

namespace input_test {
namespace {

const std::string kPromptAnsi =
    "\x1b[0m\x1b[32m(\x1b[33mPause\x1b[32m)\x1b[34m...\x1b[32mSpace to Resume\x1b[33m:\x1b[37m ";
const std::string kPromptAsc = "(Pause)...Space to Resume: ";

using PauseTest = InputTest;

TEST_F(PauseTest, PromptIsWrittenAndErasedInBothModes) {
  struct Case {
    const char* mode;
    const std::string& prompt;
    uint8_t textAttr;  // of what follows the prompt
  };
  const Case cases[] = {{"ANS", kPromptAnsi, 0x07}, {"ASC", kPromptAsc, 0x1E}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    DoorSession.GraphicsMode = c.mode;
    ColourOutput.LastBackground.clear();
    pc::console::ClrScr();
    pc::console::SetTextAttr(0x1E);
    DoorSession.OutCol = DoorSession.OutRow = 1;
    CallerTypes(" ");

    WriteColour("one\x01two");

    EXPECT_EQ(Take(), "one" + c.prompt + Repeat(kErase, 27) + "two");
    EXPECT_EQ(test_support::ScreenRow(1), "onetwo");
    EXPECT_EQ(AttrAt(1, 4), c.textAttr);
    EXPECT_TRUE(Fake().script.empty());
  }
}

// The sysop's Alt-A while the prompt waits holds for the rest of the text:
// each colour code looks at the graphics mode as it stands when it comes.
TEST_F(PauseTest, GraphicsModeChangedDuringThePromptHoldsForTheRestOfTheText) {
  struct Case {
    const char* mode;
    std::string before;  // "@X07a" and the prompt, in the mode at the start
    std::string after;   // "@X0Fb", in the other mode
    uint8_t attrOfB;
  };
  const Case cases[] = {
      // The prompt's "@X02" needs no background after "@X07".
      {"ANS", "\x1b[0m\x1b[37ma" + kPromptAnsi.substr(4), "b", 0x07},
      {"ASC", "a" + kPromptAsc, "\x1b[0m\x1b[0;1mb", 0x0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    DoorSession.GraphicsMode = c.mode;
    ColourOutput.LastBackground.clear();
    pc::console::ClrScr();
    pc::console::SetTextAttr(0x1E);
    DoorSession.OutCol = DoorSession.OutRow = 1;
    SysopPresses(kAltA);
    CallerTypes(" ");

    WriteColour("@X07a\x01@X0Fb");

    EXPECT_EQ(Take(), c.before + Repeat(kErase, 27) + c.after);
    EXPECT_EQ(test_support::ScreenRow(1), "ab");
    EXPECT_EQ(AttrAt(1, 2), c.attrOfB) << "the console follows the mode in force too";
  }
}

struct EndCase {
  const char* name;
  std::function<void()> keys;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const EndCase kEnds[] = {
    {"CallerEnter", [] { CallerTypes("\r"); }},
    {"CallerSpace", [] { CallerTypes(" "); }},
    {"SysopEnter", [] { SysopTypes("\r"); }},
    {"SysopSpace", [] { SysopTypes(" "); }},
    {"CallerQIsIgnored", [] { CallerTypes("q "); }},
    {"SysopQIsIgnored", [] { SysopTypes("q\r"); }},
    {"CursorKeysAreIgnored",
     [] {
       CallerSends("\x1b[A");
       SysopPresses(kDown);
       CallerTypes("\r");
     }},
};

class PauseEnd : public InputTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PauseEnd, EndsOnEnterOrSpaceFromEitherSide) {
  DoorSession.GraphicsMode = "ASC";
  GetParam().keys();
  CallerTypes("X");  // must still be waiting when the prompt is gone

  WriteColour("\x01");

  EXPECT_EQ(Take(), kPromptAsc + Repeat(kErase, 27)) << "no key is shown";
  ASSERT_EQ(Fake().script.size(), 1u);
  EXPECT_EQ(Fake().script.front().caller, "X");
}

INSTANTIATE_TEST_SUITE_P(Cases, PauseEnd, ::testing::ValuesIn(kEnds),
                         [](const auto& p) { return std::string(p.param.name); });

// Colour-code output while the prompt waits restarts TextCount: its count,
// not the prompt's 27, is what is erased.
struct InterruptCase {
  const char* name;
  std::function<void()> script;
  std::string between;  // sent between the prompt and the erasures
  int erased;
};
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

const InterruptCase kInterrupts[] = {
    {"Macro", [] { SysopPresses(kShiftF1); }, "Hi", 2},
    {"EmptyMacro", [] { SysopPresses(kShiftF1 + 1); }, "", 0},
    {"TwoMinuteWarning",
     [] {
       Silence(19);
       CallerTypes(" ");
     },
     "\r\nWarning only 2 minutes left!!!\r\n\n", 35},
    {"Chat",
     [] {
       SysopPresses(kF1);
       SysopPresses(kF1);
     },
     "\r\n\nThis is Sysop, How can I help you?\r\n\r\n\nEnding Chat.\r\n", 17},
};

class PauseInterrupted : public InputTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(PauseInterrupted, ErasesWhatTextCountHolds) {
  const InterruptCase& c = GetParam();
  DoorSession.GraphicsMode = "ASC";
  SetMacro(1, "Hi");
  SetMacro(2, "");
  SetAllowance(121);
  c.script();

  ASSERT_FALSE(Ends([] { WriteColour("\x01"); }));

  EXPECT_EQ(Take(), kPromptAsc + c.between + Repeat(kErase, c.erased));
}

INSTANTIATE_TEST_SUITE_P(Cases, PauseInterrupted, ::testing::ValuesIn(kInterrupts),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace input_test
