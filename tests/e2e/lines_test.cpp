// Every kind of caller's line carries the session byte for byte: what the
// caller receives is what a local session with the same keys writes to its
// capture file.
#include <gtest/gtest.h>

#include "tests/e2e/door_run.h"
#include "tests/e2e/themes.h"

namespace e2e {
namespace {

const Caller::Kind kKinds[] = {Caller::Kind::kTcp,          Caller::Kind::kTelnet,          Caller::Kind::kTelnetNvt,
                               Caller::Kind::kTelnetServer, Caller::Kind::kInheritedTelnet, Caller::Kind::kSocketPair};

// One page with no answer. The reason holds byte 0xFF, which telnet must
// escape both ways; the sysop types it as the character it is (U+00A0).
struct Outcome {
  std::string sent;     // what the caller received, or the local capture
  std::string capture;  // the capture file
  ScreenDump dump;
  std::vector<std::string> callerScreen;
  std::vector<uint8_t> doorInfo;
  LineEnd end = LineEnd::kWhole;
};

Outcome PageWithoutAnswer(bool remote, Caller::Kind kind) {
  DoorRunSetup setup;
  setup.remote = remote;
  setup.line = kind;
  setup.clockRate = 10;
  setup.init = {"--capture", "1"};
  setup.pageIni = PageIni("secret", "3", "3");
  DoorRun s(setup);
  Outcome run;
  EXPECT_TRUE(s.Start());
  EXPECT_TRUE(s.AtMenu());
  s.Type("2");
  EXPECT_TRUE(s.Shows("Password"));
  s.Type("secret\r");
  EXPECT_TRUE(s.Shows("Reason"));
  s.Type(remote ? "a\xff\r" : "a\xc2\xa0\r");
  // The page runs out and the door ends by itself.
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(Columns(s.CallerScreen().at(17), 38, 14), "No response!!!");
  run.sent = s.Received();
  run.capture = s.node.Capture();
  run.dump = s.Dump();
  run.callerScreen = s.CallerScreen();
  run.doorInfo = s.node.DoorInfo();
  run.end = s.CallerGets();
  EXPECT_TRUE(s.ScreensAgree());
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, {{760, 1}}, 3500, 3600));
  return run;
}

class Lines : public ::testing::TestWithParam<Caller::Kind> {};

TEST_P(Lines, CarryWhatALocalSessionCaptures) {
  const Outcome local = PageWithoutAnswer(false, GetParam());
  const Outcome remote = PageWithoutAnswer(true, GetParam());
  if (::testing::Test::HasFailure()) return;
  EXPECT_TRUE(CaptureMatchesCaller(remote.capture, remote.sent, remote.end));
  EXPECT_TRUE(CaptureMatchesCaller(local.capture, remote.sent, remote.end)) << "the line changed what the door sent";
  EXPECT_NE(remote.sent.find("a\xff"), std::string::npos) << "byte 0xFF was not echoed as itself";
  EXPECT_EQ(remote.callerScreen, local.callerScreen);
  // Below the bar (whose free memory differs by the port's buffers).
  EXPECT_EQ(std::vector<std::string>(remote.dump.text.begin() + 2, remote.dump.text.end()),
            std::vector<std::string>(local.dump.text.begin() + 2, local.dump.text.end()));
}

std::string KindName(const ::testing::TestParamInfo<Caller::Kind>& info) { return Caller::Name(info.param); }

INSTANTIATE_TEST_SUITE_P(EveryKind, Lines, ::testing::ValuesIn(kKinds), KindName);

// A pty line: the door's process owns the master, and its end hangs the
// slave up; the line waits for the caller to read the last bytes first.
INSTANTIATE_TEST_SUITE_P(PtyLine, Lines, ::testing::Values(Caller::Kind::kPty), KindName);

// A caller on a slow line gets the door's last bytes too: the door ends at
// once after "WRONG PSW!!!" and its exit's cursor move, long before a line
// of 2400 baud, paced a character time a byte, has carried them; the port
// is closed and the program ends only once they are out.
TEST(SlowLine, GetsTheLastBytesBeforeThePortCloses) {
  const ThemeGeometry& theme = Themes()[0];
  DoorRunSetup setup;
  setup.init = {"--baud", "2400", "--capture", "1"};
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  s.Type("2");
  ASSERT_TRUE(s.Shows("Password"));
  s.Type("wrong\r");
  ASSERT_EQ(s.End(), 0) << s.door->Stderr();
  const std::string bytes = s.Received();
  EXPECT_TRUE(CaptureMatchesCaller(s.node.Capture(), bytes));
  const size_t message = bytes.rfind(CursorTo(theme.PromptRow(3), 38));
  ASSERT_NE(message, std::string::npos) << "the message's cursor move never arrived";
  EXPECT_EQ(StripAnsi(bytes.substr(message)), "WRONG PSW!!!        \r\n");
  const std::string exitMove = CursorTo(theme.ExitRow(3), 1);
  EXPECT_TRUE(bytes.size() >= exitMove.size() &&
              bytes.compare(bytes.size() - exitMove.size(), exitMove.size(), exitMove) == 0)
      << "the exit's cursor move did not arrive last";
}

}  // namespace
}  // namespace e2e
