/*
 * Checks how a program ends. RunProgram runs a body, turns a normal return, a Halt, a run-time
 * error or an escaped exception into an exit code, and runs the chain of exit procedures. The
 * chain is shared state, so the fixture empties it around each test. Results are read from the
 * exit code, from captured stderr and from the screen's cells, where the console's output lands.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/screen/screen.h"
#include "tests/platform/test_support.h"

namespace {

using namespace test_support;
namespace dos = pc::dos;

// Returns a row, counted from one, as raw character bytes without attributes or trailing blanks.
// On a blank row find_last_not_of gives npos, adding 1 wraps it to 0, and the result is empty.
std::string ScreenRow(int row) {
  std::string s;
  for (int c = 1; c <= 80; ++c) s += static_cast<char>(pc::screen::Cell(row, c) & 0xFF);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The environment members are built before SetUp and destroyed after TearDown, so the settings
// hold for the whole test. No terminal is used and no screen dump is asked for.
class Termination : public ::testing::Test {
 protected:
  void SetUp() override { dos::ResetExitChain(); }
  void TearDown() override { dos::ResetExitChain(); }
  NoMachineSettings clean_;
  ScopedEnv console_{"VIREO_CONSOLE", "none"};
  ScopedEnv dump_{"VIREO_SCREEN_DUMP", nullptr};
};

TEST_F(Termination, ExitChainRunsNewestFirstAndOnlyOnce) {
  std::vector<int> order;
  dos::AddExitProc([&] { order.push_back(1); });
  // Procedures 2 and 3 leave by an exception and by Halt. Each records itself first, so the order
  // shows that neither keeps the older ones from running.
  dos::AddExitProc([&] {
    order.push_back(2);
    throw std::runtime_error("a failing exit procedure");
  });
  dos::AddExitProc([&] {
    order.push_back(3);
    dos::Halt(9);
  });
  dos::AddExitProc([&] { order.push_back(4); });
  testing::internal::CaptureStderr();
  dos::RunExitChain();
  // The first run used the chain up; a second finds nothing to call, so no number appears twice.
  dos::RunExitChain();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(order, (std::vector<int>{4, 3, 2, 1}));
  EXPECT_NE(err.find("a failing exit procedure"), std::string::npos);
}

TEST_F(Termination, HaltThrowsItsCode) {
  try {
    dos::Halt(42);
    FAIL() << "Halt returned";
  } catch (const dos::HaltRequest& h) {
    EXPECT_EQ(h.code, 42);
  }
}

TEST_F(Termination, RunProgramReturnsHowTheBodyEnded) {
  struct Case {
    const char* what;
    std::function<void()> body;
    int code;
    const char* stderrText;
  };
  const Case cases[] = {
      {"regular end", [] {}, 0, ""},
      {"halt", [] { dos::Halt(7); }, 7, ""},
      {"halt deep inside",
       [] {
         // Halt has to unwind through the inner call as well; if it returned, abort would end the
         // test process.
         [] { dos::Halt(0); }();
         std::abort();
       },
       0, ""},
      {"exception", [] { throw std::runtime_error("boom"); }, 1, "internal error: boom\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int chainRuns = 0;
    // The procedure refers to a counter that lives for one iteration, so RunProgram must use up
    // the chain before the iteration ends.
    dos::AddExitProc([&] { ++chainRuns; });
    testing::internal::CaptureStderr();
    int code = dos::RunProgram(0, nullptr, c.body);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(chainRuns, 1);
  }
}

// Both passes of the loop below reach RunError through this one call, so their reported locations
// can be compared.
void FailWith(int code) { dos::RunError(code); }

TEST_F(Termination, RunErrorWritesTheReportOnTheConsoleAndEndsWithTheCode) {
  std::string first, second;
  for (std::string* row : {&first, &second}) {
    int code = dos::RunProgram(0, nullptr, [] {
      pc::console::WriteLn("some output");
      FailWith(103);
    });
    EXPECT_EQ(code, 103);
    // The text is on row 1 in the second pass too: RunProgram starts each program on a cleared
    // screen.
    EXPECT_EQ(ScreenRow(1), "some output");
    *row = ScreenRow(2);
    uint8_t s, e;
    int r, c;
    pc::screen::GetCursor(s, e, r, c);
    // The cursor counts from zero: output on row 0, the report on row 1, and the cursor at the
    // start of row 2.
    EXPECT_EQ(r, 2);  // CR LF after the report
    EXPECT_EQ(c, 0);
  }
  // The console's report ends at the full stop; the file and the reason appear only in the stderr
  // line.
  EXPECT_TRUE(std::regex_match(first, std::regex("Runtime error 103 at [0-9A-F]{4}:[0-9A-F]{4}\\."))) << first;
  EXPECT_EQ(first, second);  // the same place reports the same location

  int code = dos::RunProgram(0, nullptr, [] { dos::RunError(2); });
  EXPECT_EQ(code, 2);
  // The code is padded to three digits, so 2 is written as 002.
  EXPECT_TRUE(std::regex_match(ScreenRow(1), std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.")));
}

// The sysop's log gets each run-time error as one line that names the file
// the failing operation was given and where that is on the host.
TEST_F(Termination, RunErrorLineNamesTheFileAndItsHostPath) {
  TempDir dir;
  // Three bytes, so reading a record of ten fails with code 100.
  WriteFile(dir / "SHORT.DAT", "abc");
  ScopedEnv drive("VIREO_DRIVE_C", dir.path().c_str());
  ScopedEnv noDrive("VIREO_DRIVE_D", nullptr);
  const std::string at = "Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\\. ";
  struct Case {
    const char* what;
    std::function<void()> body;
    int code;
    std::string line;  // a regex; {dir} is the drive's host directory
  };
  // The line quotes the name as the program spelled it, and the host path as the file is really
  // called: c:/short.dat finds SHORT.DAT whatever the case or slash.
  const Case cases[] = {
      {"a missing file",
       [] {
         dos::DosFile f;
         dos::Check(dos::Open(f, "C:\\NOFILE.DAT", dos::kOpenRead));
       },
       2, at + "open C:\\\\NOFILE\\.DAT \\(host path {dir}/NOFILE\\.DAT\\): file not found"},
      {"a drive with no host directory",
       [] {
         dos::DosFile f;
         dos::Check(dos::Create(f, "d:\\OUT.DAT"));
       },
       3, at + "create d:\\\\OUT\\.DAT \\(drive d: has no host directory: VIREO_DRIVE_D is not set\\): path not found"},
      {"a file shorter than its record",
       [] {
         dos::DosFile f;
         dos::Check(dos::Open(f, "c:/short.dat", dos::kOpenRead));
         char record[10];
         int read = dos::ReadExact(f, record, sizeof record);
         // Both results are kept and checked after the close, so the file is closed even though
         // the read failed.
         int closed = dos::Close(f);  // succeeds: the read's failure is the one reported
         dos::Check(read);
         dos::Check(closed);
       },
       100, at + "read c:/short\\.dat \\(host path {dir}/SHORT\\.DAT\\): read past the end"},
      {"no file at all", [] { dos::RunError(103); }, 103, at + "file not open"},
      // A failure the program did not stop for is not blamed for a later
      // error of another kind.
      {"an earlier failure of another code",
       [] {
         dos::DosFile f;
         (void)dos::Open(f, "C:\\NOFILE.DAT", dos::kOpenRead);
         dos::RunError(101);
       },
       101, at + "disk write error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dos::RunProgram(0, nullptr, c.body), c.code);
    std::string err = testing::internal::GetCapturedStderr();
    std::string want = std::regex_replace(c.line, std::regex("\\{dir\\}"), dir.path());
    // regex_match must cover the whole captured text, so a second line on stderr fails the case.
    EXPECT_TRUE(std::regex_match(err, std::regex(want + "\n"))) << err << "\nwanted " << want;
  }
}

TEST_F(Termination, CheckStopsOnlyOnAnError) {
  bool after = false;
  int code = dos::RunProgram(0, nullptr, [&] {
    dos::Check(0);
    // Check(0) has to return for this to be set, and Check(101) must not, or the flag would be
    // cleared again.
    after = true;
    dos::Check(101);
    after = false;
  });
  EXPECT_EQ(code, 101);
  EXPECT_TRUE(after);
}

TEST_F(Termination, CommandLineAndEnvironment) {
  char prog[] = "pager1", a1[] = "7", a2[] = "extra";
  char* argv[] = {prog, a1, a2, nullptr};
  // Starts at a value ParamCount would not give, so a body that never ran is noticed.
  int count = -1;
  std::string p0, p1, p2, p3;
  dos::RunProgram(3, argv, [&] {
    count = dos::ParamCount();
    p0 = dos::ParamStr(0).str();
    p1 = dos::ParamStr(1).str();
    p2 = dos::ParamStr(2).str();
    p3 = dos::ParamStr(3).str();
  });
  // The count leaves out the program's name, which is parameter 0; an index past the last argument
  // gives an empty string.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(p0, "pager1");
  EXPECT_EQ(p1, "7");
  EXPECT_EQ(p2, "extra");
  EXPECT_EQ(p3, "");

  // A value of 300 characters is cut to 255, and an unset variable reads as empty.
  ScopedEnv system("SYSTEM", std::string(300, 'S').c_str());
  ScopedEnv unset("VIREO_TEST_UNSET", nullptr);
  EXPECT_EQ(dos::GetEnv("SYSTEM").size(), 255);
  EXPECT_TRUE(dos::GetEnv("VIREO_TEST_UNSET").empty());
}

}  // namespace
