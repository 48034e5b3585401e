// The caller sends as fast as the line takes bytes. The door reads the line
// at the pace of its UART and no faster, so the flood backs up into the
// kernel's buffers and the door's memory stays where it was; the door
// keeps working: it pages to the end while nobody reads the input, and at
// the menu the sysop's keys still act at once.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/checks.h"
#include "tests/e2e/door_run.h"
#include "tests/e2e/harness.h"
#include "tests/faults/faults.h"

namespace {

using e2e::kPatience;

constexpr int kPagedFlag = 760;
constexpr int kCarrierLostFlag = 740;
// Far less than the flood pushes into the line when nothing holds it back.
constexpr long kRssGrowthLimitKiB = 16 * 1024;

struct Case {
  const char* name;
  bool telnet;
  bool atMenu;  // else during the page's countdown
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

const Case kCases[] = {
    {"WhilePagingTcp", false, false},
    {"WhilePagingTelnet", true, false},
    {"AtTheMenuTcp", false, true},
    {"AtTheMenuTelnet", true, true},
};

class Flooded : public ::testing::TestWithParam<Case> {};

TEST_P(Flooded, KeepsItsMemoryAndKeepsWorking) {
  const Case& c = GetParam();
  e2e::Node node({"--local", "0", "--c-flag", "1"});
  node.WritePageIni(e2e::PageIni("pw", "40", "3"));
  faults::RawPeer peer;
  e2e::DoorOptions o;
  o.env = {"VIREO_COM1=" + peer.Setting(c.telnet), "VIREO_CLOCK_RATE=16"};
  e2e::Door door(node, o);
  ASSERT_TRUE(peer.Accept()) << door.Stderr();
  peer.StartReading();
  ASSERT_TRUE(peer.WaitFor(e2e::CursorTo(18, 54))) << door.Stderr();

  if (!c.atMenu) {
    peer.Send("1");
    ASSERT_TRUE(peer.WaitFor("Reason"));
    peer.Send("help\r");
    ASSERT_TRUE(peer.WaitFor("Secs Reamaining"));
  }
  const long before = faults::RssKiB(door.Pid());
  long most = before;
  // 'x' is no key of the menu; nothing reads the line during a page.
  faults::Flood flood(peer, std::string(65536, 'x'));
  auto sample = [&] {
    most = std::max(most, faults::RssKiB(door.Pid()));
    return true;
  };

  if (c.atMenu) {
    // The flood has filled everything between the caller and the UART.
    ASSERT_TRUE(e2e::WaitUntil([&] { return sample() && flood.Sent() > (1u << 20); }));
    door.SysopKeys(e2e::key::Alt('x'));
    EXPECT_TRUE(e2e::WaitUntil([&] { return sample() && !door.Running(); }));
  } else {
    EXPECT_TRUE(
        e2e::WaitUntil([&] { return sample() && peer.Received().find("No response!!!") != std::string::npos; }));
  }
  flood.Stop();
  EXPECT_EQ(door.Wait(), 0) << door.Stderr();
  RecordProperty("flooded_bytes", std::to_string(flood.Sent()));
  RecordProperty("rss_growth_kib", std::to_string(most - before));
  EXPECT_LT(most - before, kRssGrowthLimitKiB) << flood.Sent() << " bytes flooded";

  const std::vector<uint8_t> record = node.DoorInfo();
  ASSERT_EQ(record.size(), 1453u);
  EXPECT_EQ(record[kPagedFlag], c.atMenu ? 0 : 1);
  EXPECT_EQ(record[kCarrierLostFlag], 0);
}

INSTANTIATE_TEST_SUITE_P(Caller, Flooded, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
