// The sysop's terminal window resized while the door runs, at every wait:
// larger, smaller, by a column or by a lot, many times in a row. The door
// draws its screen again for each size, the sysop's keys keep acting, and
// Alt-X ends it as ever.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/door_run.h"

namespace e2e {
namespace {

struct Size {
  int rows, cols;
};

// One column more and less, one row less (an xterm's 80x24), much larger,
// much smaller, a sliver, and back: each size differs from the one before,
// so each is a resize.
const Size kStorm[] = {{25, 81}, {25, 79}, {24, 80}, {50, 132}, {10, 40}, {25, 81},
                       {3, 12},  {43, 80}, {25, 80}, {20, 60},  {60, 200}};
constexpr int kRounds = 3;
// The size the storm ends on before the key: room for the whole screen.
constexpr Size kAfter = {30, 100};

const char kSmallerNote[] = "local console: the terminal was smaller than the door's 80x25 screen";

void Storm(DoorRun& s) {
  for (int round = 0; round < kRounds; ++round)
    for (const Size& z : kStorm) s.door->ResizeTerminal(z.rows, z.cols);
  s.door->ResizeTerminal(kAfter.rows, kAfter.cols);
}

struct Stage {
  const char* name;
  std::function<::testing::AssertionResult(DoorRun&)> reach;
  // The sysop's key that must still act after the storm, and how it shows.
  std::function<void(DoorRun&)> act;
  std::vector<ByteChange> changes;  // in the record the door writes back
};
void PrintTo(const Stage& c, std::ostream* os) { *os << c.name; }
std::string StageName(const ::testing::TestParamInfo<Stage>& info) { return info.param.name; }

::testing::AssertionResult AtMenu(DoorRun& s) { return s.AtMenu(); }

::testing::AssertionResult AtPassword(DoorRun& s) {
  if (auto r = s.AtMenu(); !r) return r;
  s.Type("1");
  return s.Shows("Password");
}

::testing::AssertionResult AtReason(DoorRun& s) {
  if (auto r = AtPassword(s); !r) return r;
  s.Type("secret\r");
  return s.Shows("Reason");
}

::testing::AssertionResult InCountdown(DoorRun& s) {
  if (auto r = AtReason(s); !r) return r;
  s.Type("help\r");
  return s.Shows("Secs Reamaining");
}

::testing::AssertionResult InChat(DoorRun& s) {
  if (auto r = s.AtMenu(); !r) return r;
  s.Sysop(key::kF1);
  return s.Shows("This is Sysop, How can I help you?");
}

// Alt-S: the bar shows the S flag on, on the terminal at its new size.
void ToggleS(DoorRun& s) {
  s.Sysop(key::Alt('s'));
  EXPECT_TRUE(s.door->WaitForConsole("Flags:[AScqf-]")) << ::testing::PrintToString(s.door->Console());
  s.Sysop(key::Alt('x'));
}

const Stage kStages[] = {
    {"AtTheMenu", AtMenu, ToggleS, {{754, 1}}},
    {"AtThePassword", AtPassword, ToggleS, {{754, 1}}},
    {"AtTheReason", AtReason, ToggleS, {{754, 1}}},
    // Alt-X answers the page, as any key does, and the door ends.
    {"InTheCountdown", InCountdown, [](DoorRun& s) { s.Sysop(key::Alt('x')); }, {{760, 1}}},
    {"InTheChat",
     InChat,
     [](DoorRun& s) {
       s.Sysop("typed after the storm");
       EXPECT_TRUE(s.Sent("typed after the storm"));
       EXPECT_TRUE(s.door->WaitForConsole("typed after the storm")) << ::testing::PrintToString(s.door->Console());
       s.Sysop(key::Alt('x'));
     },
     {{737, 1}}},
};

class ResizedConsole : public ::testing::TestWithParam<Stage> {};

TEST_P(ResizedConsole, KeysActAndAltXEnds) {
  const Stage& c = GetParam();
  DoorRunSetup setup;
  setup.pageIni = PageIni("secret", "120", "3");
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(c.reach(s));
  Storm(s);
  c.act(s);
  ASSERT_EQ(s.End(), 0) << s.door->Stderr();
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, c.changes, 3600 - 120, 3600));
  EXPECT_EQ(s.Received().find("No response!!!"), std::string::npos);
  // However often the terminal was too small, the sysop is told once at
  // most (whether the door drew at such a size is the machine's timing).
  const std::string err = s.door->Stderr();
  EXPECT_LE(Count(err, kSmallerNote), 1u) << err;
}

INSTANTIATE_TEST_SUITE_P(Everywhere, ResizedConsole, ::testing::ValuesIn(kStages), StageName);

// The door's screen stays at the top left of a larger terminal; a smaller
// one shows the part of it that fits, and the whole comes back when it
// grows again.
TEST(ResizedConsoleScreen, ShowsWhatFitsAndAllOfItAgain) {
  DoorRun s(DoorRunSetup{});
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  ASSERT_TRUE(s.door->WaitForConsole("Chose A Numba!"));
  const std::vector<std::string> whole = s.door->Console();
  // What a terminal of rows by cols shows of it: each row cut at the
  // terminal's edge, blank rows below the screen.
  auto fits = [&](int rows, int cols) {
    std::vector<std::string> want;
    for (int r = 0; r < rows; ++r) {
      std::string row = r < 25 ? Columns(whole[static_cast<size_t>(r)], 1, cols) : "";
      row.erase(row.find_last_not_of(' ') + 1);
      want.push_back(row);
    }
    return want;
  };
  // Below the status bar, whose clock may move on meanwhile.
  auto belowBar = [](std::vector<std::string> rows) {
    rows.erase(rows.begin(), rows.begin() + 2);
    return rows;
  };
  const Size sizes[] = {{20, 60}, {40, 120}, {25, 79}, {12, 81}, {25, 80}};
  for (const Size& z : sizes) {
    s.door->ResizeTerminal(z.rows, z.cols);
    const std::vector<std::string> want = belowBar(fits(z.rows, z.cols));
    EXPECT_TRUE(WaitUntil([&] { return belowBar(s.door->Console()) == want; }))
        << z.rows << "x" << z.cols << ": " << ::testing::PrintToString(s.door->Console());
  }
  s.Sysop(key::Alt('x'));
  EXPECT_EQ(s.End(), 0) << s.door->Stderr();
  // Told once, after the end, with the smallest size it was drawn at.
  const std::string err = s.door->Stderr();
  EXPECT_EQ(Count(err, kSmallerNote), 1u) << err;
  EXPECT_NE(err.find(std::string(kSmallerNote) + " (down to 60x12); what did not fit was not shown\n"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace e2e
