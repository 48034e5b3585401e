// A full sysop chat started from the menu: both sides type, lines wrap at
// the screen's edge, and the chat ends each way it can.
#include <gtest/gtest.h>

#include "tests/e2e/door_run.h"

namespace e2e {
namespace {

enum class End { kF1, kEsc, kCallerExit, kSysopExit };

struct ChatCase {
  const char* name;
  End end;
  const char* graphics;
  Caller::Kind line;
};
void PrintTo(const ChatCase& c, std::ostream* os) { *os << c.name; }
std::string ChatName(const ::testing::TestParamInfo<ChatCase>& info) { return info.param.name; }

const ChatCase kChats[] = {
    {"EndedByF1", End::kF1, "ANS", Caller::Kind::kTcp},
    {"EndedByEsc", End::kEsc, "ANS", Caller::Kind::kTelnet},
    {"EndedByCallersExit", End::kCallerExit, "ANS", Caller::Kind::kTelnetNvt},
    {"EndedBySysopsExit", End::kSysopExit, "ANS", Caller::Kind::kPty},
    {"PlainTextEndedByF1", End::kF1, "ASC", Caller::Kind::kInheritedTelnet},
};

const std::string kOpening = "\r\n\nThis is Sysop, How can I help you?\r\n";
// Long enough that the conversation pushes the menu off both screens.
constexpr int kCallerLines = 24;

std::string Numbered(int i) { return std::string("line ") + (i < 10 ? "0" : "") + std::to_string(i); }

class Chat : public ::testing::TestWithParam<ChatCase> {};

TEST_P(Chat, StartedFromTheMenu) {
  const ChatCase& c = GetParam();
  DoorRunSetup setup;
  setup.line = c.line;
  setup.init = {"--graphics", c.graphics, "--paged", "1", "--capture", "1"};
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  s.Sysop(key::kF1);
  ASSERT_TRUE(s.Sent(kOpening));

  s.Sysop("Hello there\r");
  ASSERT_TRUE(s.Sent("there\r\n"));
  // A typo put right with BS.
  s.Type("hellp\bo\r");
  ASSERT_TRUE(s.Sent("o\r\n"));
  for (int i = 1; i <= kCallerLines; ++i) s.Type(Numbered(i) + "\r");
  ASSERT_TRUE(s.Sent(Numbered(kCallerLines) + "\r\n"));
  // The eightieth byte falls inside "world": the word moves to the next line.
  const std::string filler(74, 'x');
  s.Type(filler + " hello world\r");
  ASSERT_TRUE(s.Sent("world\r\n"));
  switch (c.end) {
    case End::kF1: s.Sysop(key::kF1); break;
    case End::kEsc: s.Sysop(key::kEsc); break;
    case End::kCallerExit: s.Type("exit\r"); break;
    case End::kSysopExit: s.Sysop("EXIT\r"); break;
  }
  ASSERT_TRUE(s.Sent("Ending Chat.\r\n"));
  s.Type("\r");  // back at the menu: Enter leaves the door
  ASSERT_EQ(s.End(), 0) << s.door->Stderr();

  const std::string bytes = s.Received();
  const std::string chat = bytes.substr(bytes.find(kOpening));
  const bool byExit = c.end == End::kCallerExit || c.end == End::kSysopExit;
  // "EXIT" on a line ends with the coloured closing line, F1 and ESC with
  // the plain one.
  if (byExit) EXPECT_NE(StripAnsi(chat).find("\r\n\r\n\nEnding Chat.\r\n"), std::string::npos);
  else EXPECT_NE(chat.find("\r\n\nEnding Chat.\r\n"), std::string::npos);
  // Each side types in its own colour; a plain-text caller gets none.
  if (std::string(c.graphics) == "ANS") {
    EXPECT_NE(chat.find("\x1b[32mHello there\r\n"), std::string::npos);
    EXPECT_NE(chat.find("\x1b[35mh"), std::string::npos);
  } else {
    EXPECT_EQ(chat.find("\x1b[3"), std::string::npos);
  }
  // The BS reached the caller as BS, space, BS, space, BS, space, BS.
  EXPECT_NE(chat.find("hellp\b \b \b \bo"), std::string::npos);
  // The wrap: "hello" erased from the end of the line (space included) and
  // written again at the start of the next.
  std::string erased;
  for (int i = 0; i < 5; ++i) erased += "\b \b \b \b";
  EXPECT_NE(chat.find(filler + " hell" + erased + "\r\nhello world"), std::string::npos)
      << "the wrap did not erase and rewrite the word";
  std::vector<std::string> screen = s.CallerScreen();
  EXPECT_TRUE(LinesInOrder(screen, {Numbered(kCallerLines), filler, "hello world"}));
  EXPECT_TRUE(LinesInOrder(s.Dump().text, {Numbered(kCallerLines), filler, "hello world"}));
  for (const std::string& row : screen) EXPECT_EQ(row.find("Numba"), std::string::npos) << "the menu is still shown";

  // Both screens have scrolled, the local window two rows more than the
  // caller's; the closing line's CR LF LF then moves the caller's screen
  // one row further than the local one.
  ScreenMap map;
  map.shift = 1;
  map.Allow(23, 23, "the blank line the closing CR LF LF leaves on the caller's screen only");
  map.Shift(24, 25, 0, "below the closing line both screens are level again");
  EXPECT_TRUE(s.ScreensAgree(map));
  EXPECT_TRUE(CaptureMatchesCaller(s.node.Capture(), bytes, s.CallerGets()));
  // The chat flag is set, the paged flag cleared by the chat.
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, {{737, 1}, {760, 0}}, 3500, 3600));
}

INSTANTIATE_TEST_SUITE_P(Sysop, Chat, ::testing::ValuesIn(kChats), ChatName);

}  // namespace
}  // namespace e2e
