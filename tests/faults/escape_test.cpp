// A caller's ESC makes the key poll wait for the two bytes of a cursor key.
// A caller who sends ESC and then nothing must not stop the door: the wait
// is bounded, the sysop's keys work after it, and a hang-up inside it ends
// the door like any other. A hang-up during the page's countdown, where
// only the carrier is watched, ends in the door exit with the carrier lost.
#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/checks.h"
#include "tests/e2e/door_run.h"
#include "tests/e2e/harness.h"
#include "tests/faults/faults.h"

namespace {

constexpr int kChatFlag = 737;
constexpr int kCarrierLostFlag = 740;
constexpr int kPagedFlag = 760;

struct Case {
  const char* name;
  // Takes the door and its caller to the fault and through it.
  std::function<void(e2e::Door&, faults::RawPeer&)> act;
  std::vector<e2e::ByteChange> written;  // the flags the exit writes back
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

const Case kCases[] = {
    // The ESC comes right behind the choice, so the first key poll of the
    // reason's line input takes it and waits; the sysop's F1 is read by
    // that same poll once the wait is over, and the chat opens.
    {"LoneEscapeThenTheSysop",
     [](e2e::Door& door, faults::RawPeer& peer) {
       peer.Send("1\x1b");
       ASSERT_TRUE(peer.WaitFor("Reason"));
       door.SysopKeys(e2e::key::kF1);
       EXPECT_TRUE(peer.WaitFor("This is Sysop, How can I help you?"));
       peer.HangUp();
     },
     {{kChatFlag, 1}, {kCarrierLostFlag, 1}}},
    {"LoneEscapeThenHangUp",
     [](e2e::Door&, faults::RawPeer& peer) {
       peer.Send("\x1b");
       peer.HangUp();
     },
     {{kCarrierLostFlag, 1}}},
    {"EscapeAndOneByteThenHangUp",
     [](e2e::Door&, faults::RawPeer& peer) {
       peer.Send("\x1b[");
       peer.HangUp();
     },
     {{kCarrierLostFlag, 1}}},
    // The countdown polls only the local keyboard and the carrier; the exit
    // finds the line gone and does not wait for output that cannot drain.
    {"HangUpDuringTheCountdown",
     [](e2e::Door&, faults::RawPeer& peer) {
       peer.Send("1");
       ASSERT_TRUE(peer.WaitFor("Reason"));
       peer.Send("help\r");
       ASSERT_TRUE(peer.WaitFor("Secs Reamaining"));
       peer.HangUp();
     },
     {{kCarrierLostFlag, 1}, {kPagedFlag, 1}}},
};

class CallerGoesQuiet : public ::testing::TestWithParam<Case> {};

TEST_P(CallerGoesQuiet, TheDoorStillEndsThroughItsExit) {
  const Case& c = GetParam();
  e2e::Node node({"--local", "0", "--c-flag", "1"});
  node.WritePageIni(e2e::PageIni("pw", "20", "3"));
  faults::RawPeer peer;
  e2e::DoorOptions o;
  o.env = {"VIREO_COM1=" + peer.Setting(false), "VIREO_CLOCK_RATE=10"};
  e2e::Door door(node, o);
  ASSERT_TRUE(peer.Accept()) << door.Stderr();
  peer.StartReading();
  ASSERT_TRUE(peer.WaitFor(e2e::CursorTo(18, 54))) << door.Stderr();

  c.act(door, peer);
  ASSERT_EQ(door.Wait(), 0) << door.Stderr();
  // Machine time runs ten times faster: a few seconds of it at most.
  EXPECT_TRUE(e2e::DoorInfoWrittenBack(node, c.written, 3600 - 120, 3600));
}

INSTANTIATE_TEST_SUITE_P(Line, CallerGoesQuiet, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
