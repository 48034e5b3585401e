// The caller hangs up while the door is still sending: the menu is going
// out at 38400, a batch of character times at a time, when the line goes.
// What reached the caller is the start of what the door sent, in order and
// without a gap (the capture file has everything the door sent), and the
// door ends as on any lost carrier: the flag written back, exit code 0.
#include <gtest/gtest.h>

#include "tests/e2e/checks.h"
#include "tests/e2e/door_run.h"
#include "tests/e2e/harness.h"
#include "tests/faults/faults.h"

namespace {

constexpr int kCarrierLostFlag = 740;

struct Case {
  const char* name;
  size_t bytesBeforeHangUp;
  bool telnet;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// A few bytes in, and in the middle of the menu's art (it is some 2 KB).
const Case kCases[] = {
    {"AfterTheFirstBytes", 1, false},
    {"InTheMiddleOfTheMenu", 700, false},
    {"InTheMiddleOfTheMenuTelnet", 700, true},
};

class HungUp : public ::testing::TestWithParam<Case> {};

TEST_P(HungUp, WhileTheDoorSendsGetsThatFarAndEndsTheDoor) {
  const Case& c = GetParam();
  e2e::Node node({"--local", "0", "--capture", "1", "--baud", "38400"});
  node.WritePageIni(e2e::PageIni("pw", "40", "3"));
  faults::RawPeer peer;
  e2e::DoorOptions o;
  o.env = {"VIREO_COM1=" + peer.Setting(c.telnet)};
  e2e::Door door(node, o);
  ASSERT_TRUE(peer.Accept()) << door.Stderr();
  peer.StartReading();
  ASSERT_TRUE(e2e::WaitUntil([&] { return peer.Received().size() >= c.bytesBeforeHangUp; })) << door.Stderr();
  peer.HangUp();
  EXPECT_EQ(door.Wait(), 0) << door.Stderr();

  const std::vector<uint8_t> record = node.DoorInfo();
  ASSERT_EQ(record.size(), 1453u);
  EXPECT_EQ(record[kCarrierLostFlag], 1);

  // On a telnet line the door's opening offers come first; the data follows.
  std::string got = peer.Received();
  while (c.telnet && got.size() >= 3 && static_cast<uint8_t>(got[0]) == 0xFF) got.erase(0, 3);
  const std::string sent = node.Capture();
  ASSERT_GE(sent.size(), got.size()) << "the caller got more than the door sent";
  EXPECT_EQ(sent.compare(0, got.size(), got), 0) << "what reached the caller is not the start of what was sent";
  EXPECT_LT(got.size(), sent.size()) << "the hang-up came after the whole menu";
}

INSTANTIATE_TEST_SUITE_P(Caller, HungUp, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
