// The checks every run relies on must fail where the screens, the record or
// the capture are wrong; a check that cannot fail would let any door pass.
#include <gtest/gtest.h>

#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

ScreenDump LocalOf(const std::vector<std::string>& doorRows, int shift, bool bar) {
  ScreenDump d;
  d.valid = true;
  d.text.assign(25, "");
  d.attrs.assign(25, std::string(160, '0'));
  if (bar) {
    d.text[0] = "Demo Caller                  SecLvl:[10 ] Left: 60          Flags:[Ascqf-] 600kb";
    d.text[1] = "Calling from the demo node   CnfAxs:[AB ] UL:0(0)            DL:0(0)";
  }
  for (size_t r = 0; r < doorRows.size(); ++r) {
    int l = static_cast<int>(r) + 1 + shift;
    if (l >= (bar ? 3 : 1) && l <= 25) d.text[static_cast<size_t>(l - 1)] = doorRows[r];
  }
  return d;
}

std::vector<std::string> Door(int rows) {
  std::vector<std::string> s;
  for (int r = 1; r <= rows; ++r) s.push_back("row " + std::to_string(r));
  s.resize(25);
  return s;
}

TEST(ScreensAgree, TellsWhereTheScreensPart) {
  const std::vector<std::string> caller = Door(20);
  EXPECT_TRUE(ScreensAgree(caller, LocalOf(caller, 2, true)));
  EXPECT_TRUE(ScreensAgree(caller, LocalOf(caller, 0, false), ScreenMap::NoBar()));
  // One row further down, no bar, a changed row: each is a difference.
  EXPECT_FALSE(ScreensAgree(caller, LocalOf(caller, 3, true)));
  EXPECT_FALSE(ScreensAgree(caller, LocalOf(caller, 2, false)));
  ScreenDump changed = LocalOf(caller, 2, true);
  changed.text[9] = "row 8!";
  EXPECT_FALSE(ScreensAgree(caller, changed));
  // ... unless the row is one the system lets differ.
  EXPECT_TRUE(ScreensAgree(caller, changed, ScreenMap().Allow(8, 8, "a test")));
  // Rows the local window cannot show are not compared.
  std::vector<std::string> tall = Door(25);
  EXPECT_TRUE(ScreensAgree(tall, LocalOf(tall, 2, true)));
  EXPECT_FALSE(ScreensAgree(caller, ScreenDump{}));
}

TEST(CaptureMatchesCaller, ExpandsBackspacesOnly) {
  EXPECT_TRUE(CaptureMatchesCaller("ab\bc", "ab\b \bc"));
  EXPECT_FALSE(CaptureMatchesCaller("ab\bc", "ab\bc"));
  EXPECT_FALSE(CaptureMatchesCaller("abc", "ab"));
  EXPECT_TRUE(CaptureMatchesCaller("abc", "ab", LineEnd::kCallerHungUp));
  EXPECT_FALSE(CaptureMatchesCaller("abc", "ax", LineEnd::kCallerHungUp));
  EXPECT_FALSE(CaptureMatchesCaller("No response!!!\r\n\x1b[25;1H", "No response!!!\r\n\x1b[25;1"));
}

TEST(DoorInfoWrittenBack, CatchesEveryByteThatMoved) {
  Node node;
  std::vector<uint8_t> rec = node.initialDoorInfo;
  auto write = [&](const std::vector<uint8_t>& r) {
    node.WriteFile("DOORS/VRDOOR.1", std::string(r.begin(), r.end()));
  };
  EXPECT_TRUE(DoorInfoWrittenBack(node, {}, 3600, 3600));
  EXPECT_FALSE(DoorInfoWrittenBack(node, {}, 0, 3599));             // time outside the range
  EXPECT_FALSE(DoorInfoWrittenBack(node, {{760, 1}}, 3600, 3600));  // a change that did not happen
  rec[1000] ^= 1;                                                   // a reserved byte
  write(rec);
  EXPECT_FALSE(DoorInfoWrittenBack(node, {}, 3600, 3600));
  rec[1000] ^= 1;
  rec.push_back(0);  // one byte too many
  write(rec);
  EXPECT_FALSE(DoorInfoWrittenBack(node, {}, 3600, 3600));
  EXPECT_FALSE(DoorInfoUntouched(node));
}

TEST(AnsiTerminal, ClearsAndHomesAsABbsTerminalDoes) {
  AnsiTerminal t;
  t.Receive("\x1b[5;10Hx\x1b[2");
  t.Receive("Jy");  // a sequence split over two reads
  int row, col;
  t.Cursor(row, col);
  EXPECT_EQ(t.Row(5), "");
  EXPECT_EQ(t.Row(1), "y");
  EXPECT_EQ(row, 1);
  EXPECT_EQ(col, 2);
  t.Receive("\x1b[3;3H\xdb\xb0");  // code page 437 block and shade
  EXPECT_EQ(t.Row(3), "  █░");
}

}  // namespace
}  // namespace e2e
