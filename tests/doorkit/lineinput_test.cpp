// ReadLine and EditLine: what is kept, what each side sees, and how the
// sysop's keys interrupt the input.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "doorkit/keys.h"
#include "doorkit/lineinput.h"
#include "tests/doorkit/input_fixture.h"

namespace input_test {
namespace {

// One line of input: the keys that are queued, and the result as seen by the program, by the
// caller and on the local screen.
struct LineCase {
  const char* name;
  uint8_t maximum;
  bool masked;
  // A function and not a plain string, because the table is built before any test runs, while the
  // keys must be queued in the fixture of the running test. It also lets a row mix caller and
  // sysop keys.
  std::function<void()> script;
  std::string line;    // returned
  std::string sent;    // to the caller
  std::string screen;  // row 1 of the console afterwards
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Twelve letters, exactly the maximum used in the rows that fill the line. It has to stand above
// kLines, whose rows are built from it.
const std::string kFull = "abcdefghijkl";

// A key beyond the maximum is neither kept nor echoed, but the erasing keys still work on a full
// line. With "abcdefghijklm", BS and z, the m is dropped, the BS removes the l, and z takes its
// place. Ctrl-X sends one erase sequence for each kept character, and none for an empty line.
const LineCase kLines[] = {
    {"ThirteenthKeyIsDropped", 12, false, [] { CallerTypes("abcdefghijklm\r"); }, kFull, kFull + "\r\n", kFull},
    {"BackspaceWorksAtTheMaximum", 12, false, [] { CallerTypes("abcdefghijklm\bz\r"); }, "abcdefghijkz",
     kFull + kErase + "z\r\n", "abcdefghijkz"},
    {"CtrlXWorksAtTheMaximum", 12, false, [] { CallerTypes("abcdefghijklm\x18ok\r"); }, "ok",
     kFull + Repeat(kErase, 12) + "ok\r\n", "ok"},
    {"MaximumZeroTakesNoKey", 0, false, [] { CallerTypes("ab\b\x18\r"); }, "", "\r\n", ""},
    {"BackspaceOnEmptyLineSendsNothing", 20, false, [] { CallerTypes("\b\bx\r"); }, "x", "x\r\n", "x"},
    {"CtrlXOnEmptyLineSendsNothing", 20, false, [] { CallerTypes("\x18\r"); }, "", "\r\n", ""},
    {"MaskedEchoesBlanks", 12, true, [] { CallerTypes("abc\r"); }, "abc", "   \r\n", ""},
    {"MaskedBackspaceErasesABlank", 12, true, [] { CallerTypes("abc\b\r"); }, "ab", "   " + kErase + "\r\n", ""},
    {"CallerCursorKeysAddNothing", 20, false,
     [] {
       CallerTypes("a");
       // Sent as one arrival, so the bytes after ESC are there at once and GetKey can join them to
       // one cursor key. Read singly, "[" and "A" would end up in the line.
       CallerSends("\x1b[A");
       CallerTypes("b\r");
     },
     "ab", "ab\r\n", "ab"},
    {"SysopCursorKeysAddNothing", 20, false,
     [] {
       SysopTypes("a");
       // These keys come back from GetKey as 0 without a break, so the line ignores them and goes
       // on. A macro key or the chat key would end it.
       SysopPresses(kLeft);
       SysopPresses(kAltS);
       SysopTypes("b\r");
     },
     "ab", "ab\r\n", "ab"},
    {"HighBytesAreCharacters", 20, false, [] { CallerTypes("\xe1\xfe\r"); }, "\xe1\xfe", "\xe1\xfe\r\n", "\xe1\xfe"},
    // The Backspace key of most terminals sends DEL.
    {"DelErasesLikeBackspace", 20, false, [] { CallerTypes("abc\x7f\x7fz\r"); }, "az",
     "abc" + kErase + kErase + "z\r\n", "az"},
    {"DelOnEmptyLineSendsNothing", 20, false, [] { CallerTypes("\x7fx\r"); }, "x", "x\r\n", "x"},
    {"MaskedDelErasesABlank", 12, true, [] { CallerTypes("ab\x7f\r"); }, "a", "  " + kErase + "\r\n", ""},
    {"DelWorksAtTheMaximum", 12, false, [] { CallerTypes("abcdefghijklm\x7fz\r"); }, "abcdefghijkz",
     kFull + kErase + "z\r\n", "abcdefghijkz"},
    {"OtherControlBytesAreIgnored", 20, false, [] { CallerTypes("\x01\t\na\x1f\r"); }, "a", "a\r\n", "a"},
    {"SysopTypesToo", 20, false, [] { SysopTypes("hi\b!\r"); }, "h!", "hi" + kErase + "!\r\n", "h!"},
};

class ReadLineCase : public InputTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReadLineCase, KeepsEchoesAndErases) {
  const LineCase& c = GetParam();
  // All keys are queued before the call, since ReadLine does not return until it gets a CR or is
  // interrupted.
  c.script();
  Text line;
  // The assertion stops the test if the door ended during the input, because line would then never
  // have been set.
  ASSERT_FALSE(Ends([&] { line = ReadLine(c.maximum, c.masked); }));
  EXPECT_EQ(line, c.line);
  EXPECT_EQ(Take(), c.sent);
  EXPECT_EQ(test_support::ScreenRow(1), c.screen);
  EXPECT_EQ(pc::console::WhereY(), 2) << "CR moves the console to the next line";
  EXPECT_EQ(pc::console::WhereX(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadLineCase, ::testing::ValuesIn(kLines),
                         [](const auto& p) { return std::string(p.param.name); });

using ReadLineTest = InputTest;

TEST_F(ReadLineTest, MacroReturnsWhatWasTypedWithoutLineEnd) {
  SetMacro(1, "Hi!");
  CallerTypes("ab");
  SysopPresses(kShiftF1);
  CallerTypes("cd\r");

  EXPECT_EQ(ReadLine(20, false), "ab");
  EXPECT_TRUE(KeyInput.SysopBreak);
  EXPECT_EQ(Take(), "abHi!");
  // Each typed character is its own entry in the script, so the three left are c, d and the CR.
  EXPECT_EQ(Fake().script.size(), 3u) << "keys after the macro are left for the next reader";
}

TEST_F(ReadLineTest, ChatReturnsWhatWasTypedWhenItIsOver) {
  CallerTypes("ab");
  SysopPresses(kF1);
  SysopTypes("hello");
  SysopPresses(kF1);
  CallerTypes("cd\r");

  // The input is masked, so "ab" is echoed as two blanks. The chat text is not masked and is sent
  // in clear.
  EXPECT_EQ(ReadLine(20, true), "ab");
  EXPECT_FALSE(KeyInput.ChatActive);
  const std::string sent = Take();
  EXPECT_EQ(sent.substr(0, 2), "  ");
  EXPECT_NE(sent.find("hello"), std::string::npos);
  const std::string closing = "\r\n\nEnding Chat.\r\n";
  // Guards the subtraction below: the sizes are unsigned, and a shorter text would wrap to a huge
  // offset.
  ASSERT_GE(sent.size(), closing.size());
  EXPECT_EQ(sent.substr(sent.size() - closing.size()), closing) << "and no line end of the input";
}

TEST_F(ReadLineTest, EchoIsDrawnInTheCurrentAttribute) {
  pc::console::SetTextAttr(0x1E);
  CallerTypes("ok\r");
  ReadLine(5, false);
  EXPECT_EQ(test_support::ScreenRow(1), "ok");
  EXPECT_EQ(AttrAt(1, 1), 0x1E);
  EXPECT_EQ(AttrAt(1, 2), 0x1E);
}

// Calls EditLine directly, without keyboard or clock, to pin down the rule for each key: 8 and 127
// erase one character, 24 erases all, and 0, 13 and 27 change nothing. CR and breaks are therefore
// left for ReadLine to act on.
TEST_F(ReadLineTest, EditLineIsOneStep) {
  struct Step {
    const char* from;
    uint8_t key;
    uint8_t maximum;
    bool masked;
    const char* to;
    std::string sent;
  };
  const Step steps[] = {
      {"ab", 'c', 3, false, "abc", "c"}, {"abc", 'd', 3, false, "abc", ""},
      {"ab", 'c', 3, true, "abc", " "},  {"ab", 8, 3, false, "a", kErase},
      {"", 8, 3, false, "", ""},         {"abc", 24, 3, false, "", Repeat(kErase, 3)},
      {"ab", 27, 3, false, "ab", ""},    {"ab", 0, 3, false, "ab", ""},
      {"ab", 13, 3, false, "ab", ""},    {"ab", 127, 3, false, "a", kErase},
      {"", 127, 3, false, "", ""},       {"ab", 127, 3, true, "a", kErase},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.from) + " + " + std::to_string(s.key));
    EXPECT_EQ(EditLine(s.from, s.key, s.maximum, s.masked), s.to);
    // Take also empties the record, so each step is compared with its own output only.
    EXPECT_EQ(Take(), s.sent);
  }
}

}  // namespace
}  // namespace input_test
