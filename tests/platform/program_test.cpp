// Whole runs of small programs in a child process: signals, the screen dump,
// the run-time error stop, and keys from a host terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/platform/test_support.h"

namespace {

using namespace test_support;

// getline drops each newline and adds no element after the last one, but keeps empty lines, so an
// index here is the line's place in the file.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

TEST(Program, RunErrorEndsWithItsCodeRunsTheChainAndLeavesItOnTheDump) {
  TempDir dir;
  Child c = SpawnSelf(
      "runerror", {"VIREO_CONSOLE=none", "VIREO_SCREEN_DUMP=" + (dir / "screen.txt"), "VTEST_MARK=" + (dir / "mark")});
  int status;
  ASSERT_TRUE(WaitChild(c, status));
  EXPECT_EQ(ExitCodeOf(status), 2);
  // The chain runs the newest registration first, so the lines stand in reverse order of
  // registering.
  EXPECT_EQ(ReadFile(dir / "mark"), "last registered\nfirst registered\n");
  std::vector<std::string> dump = Lines(ReadFile(dir / "screen.txt"));
  // 25 rows of text, one empty line and 25 rows of attributes make 51, so row r, counted from 0,
  // has its attributes at index 26 + r.
  ASSERT_EQ(dump.size(), 51u);
  EXPECT_EQ(dump[0], "before the error");
  EXPECT_TRUE(std::regex_match(dump[1], std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\."))) << dump[1];
  EXPECT_EQ(dump[2], "");
  EXPECT_EQ(dump[25], "");
  // Attributes: yellow text on both lines, the rest of the screen light grey.
  auto attrs = [](int yellow) {
    // Two hex digits per cell, 80 cells: 0E for those the text covers, 07 from there to the right
    // edge.
    std::string s;
    for (int i = 0; i < 80; ++i) s += i < yellow ? "0E" : "07";
    return s;
  };
  EXPECT_EQ(dump[26], attrs(16));
  EXPECT_EQ(dump[27], attrs(31));
  EXPECT_EQ(dump[28], attrs(0));
}

// However the run ended, a dump that could not be written is named in the
// sysop's log with the host's reason, and the exit code is still the run's.
TEST(Program, ADumpThatCannotBeWrittenIsNamedInTheLog) {
  TempDir dir;
  const std::string dump = dir / "missing/screen.txt";
  Child c = SpawnSelf("runerror", {"VIREO_CONSOLE=none", "VIREO_SCREEN_DUMP=" + dump, "VTEST_MARK=" + (dir / "mark")},
                      false, dir / "stderr");
  int status;
  ASSERT_TRUE(WaitChild(c, status));
  EXPECT_EQ(ExitCodeOf(status), 2);
  const std::vector<std::string> log = Lines(ReadFile(dir / "stderr"));
  EXPECT_NE(std::find(log.begin(), log.end(), "screen dump to " + dump + ": No such file or directory"), log.end())
      << ReadFile(dir / "stderr");
}

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsAWaitingProgramThroughTheExitChain) {
  TempDir dir;
  Child c = SpawnSelf("waitkey", {"VIREO_CONSOLE=none", "VIREO_SCREEN_DUMP=" + (dir / "screen.txt"),
                                  "VTEST_MARK=" + (dir / "mark"), "VTEST_READY=" + (dir / "ready")});
  // The signal must wait for this file: sent earlier, it could reach the child before it is at the
  // point under test.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "ready"); }));
  kill(c.pid, GetParam());
  int status;
  ASSERT_TRUE(WaitChild(c, status));
  // The shell's convention for an end by signal, 143 for SIGTERM (15); the mark file shows that
  // the exit chain ran as well.
  EXPECT_EQ(ExitCodeOf(status), 128 + GetParam());
  EXPECT_EQ(ReadFile(dir / "mark"), "exit chain\n");
  EXPECT_EQ(Lines(ReadFile(dir / "screen.txt")).at(0), "waiting");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT));

TEST(Program, ForegroundThatNeverPollsIsEndedFromOutside) {
  TempDir dir;
  Child c = SpawnSelf("stuck", {"VIREO_CONSOLE=none", "VIREO_SCREEN_DUMP=" + (dir / "screen.txt"),
                                "VTEST_MARK=" + (dir / "mark"), "VTEST_READY=" + (dir / "ready")});
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "ready"); }));
  kill(c.pid, SIGTERM);
  int status;
  ASSERT_TRUE(WaitChild(c, status));
  EXPECT_EQ(ExitCodeOf(status), 128 + SIGTERM);
  EXPECT_EQ(ReadFile(dir / "mark"), "exit chain\n");
  EXPECT_EQ(Lines(ReadFile(dir / "screen.txt")).at(0), "stuck");
}

TEST(Program, AWriteToAClosedLineFailsInsteadOfKillingTheProgram) {
  Child c = SpawnSelf("brokenpipe", {"VIREO_CONSOLE=none"});
  int status;
  ASSERT_TRUE(WaitChild(c, status));
  // SIGPIPE at its default action would end the child by signal, so an exit code of 4 shows it
  // outlived the write.
  EXPECT_EQ(ExitCodeOf(status), 4);
}

// The foreground asks for the short slice (it answers a key within
// microseconds of its wake); the threads of the platform it starts, and the
// programs it runs, keep the scheduler's default.
TEST(Program, TheForegroundHasTheShortSliceAndWhatItStartsDoesNot) {
  TempDir dir;
  Child c = SpawnSelf("slice", {"VIREO_CONSOLE=none", "VTEST_REPORT=" + (dir / "report")});
  int status;
  ASSERT_TRUE(WaitChild(c, status));
  ASSERT_EQ(ExitCodeOf(status), 0);
  const std::vector<std::string> lines = Lines(ReadFile(dir / "report"));
  ASSERT_EQ(lines.size(), 3u);
  if (lines[0] == "kept 0") GTEST_SKIP() << "this kernel keeps no slice for ordinary threads";
  EXPECT_EQ(lines[1], "foreground short");
  EXPECT_EQ(lines[2], "started default");
}

}  // namespace
