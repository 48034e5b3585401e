#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/screen/screen.h"
#include "tests/platform/test_support.h"

namespace {

using namespace testsupport;
namespace dos = pc::dos;

std::string ScreenRow(int row) {
  std::string s;
  for (int c = 1; c <= 80; ++c) s += static_cast<char>(pc::screen::Cell(row, c) & 0xFF);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

class Termination : public ::testing::Test {
 protected:
  void SetUp() override { dos::ResetExitChain(); }
  void TearDown() override { dos::ResetExitChain(); }
  ScopedEnv console{"VIREO_CONSOLE", "none"};
  ScopedEnv dump{"VIREO_SCREEN_DUMP", nullptr};
};

TEST_F(Termination, ExitChainRunsNewestFirstAndOnlyOnce) {
  std::vector<int> order;
  dos::AddExitProc([&] { order.push_back(1); });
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
      {"halt deep inside", [] { [] { dos::Halt(0); }(); std::abort(); }, 0, ""},
      {"exception", [] { throw std::runtime_error("boom"); }, 1, "internal error: boom\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int chainRuns = 0;
    dos::AddExitProc([&] { ++chainRuns; });
    testing::internal::CaptureStderr();
    int code = dos::RunProgram(0, nullptr, c.body);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(chainRuns, 1);
  }
}

void FailWith(int code) { dos::RunError(code); }

TEST_F(Termination, RunErrorWritesTheReportOnTheConsoleAndEndsWithTheCode) {
  std::string first, second;
  for (std::string* row : {&first, &second}) {
    int code = dos::RunProgram(0, nullptr, [] {
      pc::console::WriteLn("some output");
      FailWith(103);
    });
    EXPECT_EQ(code, 103);
    EXPECT_EQ(ScreenRow(1), "some output");
    *row = ScreenRow(2);
    uint8_t s, e;
    int r, c;
    pc::screen::GetCursor(s, e, r, c);
    EXPECT_EQ(r, 2);  // CR LF after the report
    EXPECT_EQ(c, 0);
  }
  EXPECT_TRUE(std::regex_match(first, std::regex("Runtime error 103 at [0-9A-F]{4}:[0-9A-F]{4}\\."))) << first;
  EXPECT_EQ(first, second);  // the same place reports the same location

  int code = dos::RunProgram(0, nullptr, [] { dos::RunError(2); });
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(std::regex_match(ScreenRow(1), std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.")));
}

TEST_F(Termination, CheckStopsOnlyOnAnError) {
  bool after = false;
  int code = dos::RunProgram(0, nullptr, [&] {
    dos::Check(0);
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
  int count = -1;
  std::string p0, p1, p2, p3;
  dos::RunProgram(3, argv, [&] {
    count = dos::ParamCount();
    p0 = dos::ParamStr(0).str();
    p1 = dos::ParamStr(1).str();
    p2 = dos::ParamStr(2).str();
    p3 = dos::ParamStr(3).str();
  });
  EXPECT_EQ(count, 2);
  EXPECT_EQ(p0, "pager1");
  EXPECT_EQ(p1, "7");
  EXPECT_EQ(p2, "extra");
  EXPECT_EQ(p3, "");

  ScopedEnv system("SYSTEM", std::string(300, 'S').c_str());
  ScopedEnv unset("VIREO_TEST_UNSET", nullptr);
  EXPECT_EQ(dos::GetEnv("SYSTEM").size(), 255);
  EXPECT_TRUE(dos::GetEnv("VIREO_TEST_UNSET").empty());
}

}  // namespace
