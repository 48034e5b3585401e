// The door's clocks: the caller's time running out, the two-minute warning,
// five minutes of silence, the sysop's PgUp and PgDn, the sysop's exit keys,
// and a session that runs across midnight. The machine's clock runs fast
// where the wait would be long.
#include <gtest/gtest.h>

#include "tests/e2e/door_run.h"

namespace e2e {
namespace {

const std::string kWarning = "\r\nWarning only 2 minutes left!!!\r\n\n";

// The status bar's time field on the sysop's console, in minutes; -1 while
// there is none.
int MinutesShown(const std::vector<std::string>& console) {
  if (console.empty()) return -1;
  size_t p = console[0].find("Left: ");
  if (p == std::string::npos) return -1;
  return std::atoi(console[0].c_str() + p + 6);
}

// Waits until the bar shows from lo to hi minutes left.
::testing::AssertionResult ConsoleShowsMinutes(DoorRun& s, int lo, int hi = -1) {
  if (hi < 0) hi = lo;
  if (WaitUntil([&] {
        int m = MinutesShown(s.door->Console());
        return m >= lo && m <= hi;
      }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the status bar never showed " << lo << " to " << hi
                                       << " minutes left; it shows " << MinutesShown(s.door->Console());
}

TEST(Time, UsedUpEndsTheDoorAfterWarning) {
  for (bool remote : {true, false}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    DoorRunSetup setup;
    setup.remote = remote;
    setup.init = {"--time", "20"};
    setup.clockRate = 20;
    DoorRun s(setup);
    ASSERT_TRUE(s.Start());
    ASSERT_EQ(s.End(), 0);  // nobody pressed a key
    // With 20 seconds the warning comes at the first poll, and nothing is
    // shown when the time is gone.
    const std::string bytes = s.Received();
    EXPECT_EQ(Count(bytes, kWarning), 1u);
    EXPECT_EQ(StripAnsi(bytes.substr(bytes.find(kWarning) + kWarning.size())).find_first_not_of("\r\n"),
              std::string::npos);
    EXPECT_TRUE(s.ScreensAgree());
    EXPECT_TRUE(DoorInfoWrittenBack(s.node, {}, -3, 0));
    if (remote) {
      EXPECT_TRUE(s.caller->WaitClosedByDoor());
    }
  }
}

TEST(Time, WarningComesAgainAfterPgUp) {
  DoorRunSetup setup;
  setup.init = {"--time", "120"};  // warned at the first poll
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  ASSERT_TRUE(s.caller->WaitForCount(kWarning, 1));
  s.Sysop(key::kPgUp);  // five minutes more: the warning is re-armed
  ASSERT_TRUE(ConsoleShowsMinutes(s, 6, 7));
  s.Sysop(key::kPgDn);  // back to two minutes: warned again at once
  ASSERT_TRUE(s.caller->WaitForCount(kWarning, 2));
  s.Sysop(key::Alt('x'));
  ASSERT_EQ(s.End(), 0);
  EXPECT_EQ(Count(s.Received(), kWarning), 2u);
  EXPECT_TRUE(s.ScreensAgree());
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, {}, 110, 120));
}

struct PageKeyCase {
  const char* name;
  int32_t allowance;
  std::vector<std::string> keys;
  bool endsAtOnce;  // the keys use the time up
  size_t warnings;
  int32_t timeLo, timeHi;    // written back
  int minutesLo, minutesHi;  // on the bar before Alt-X; unused when the door ended
};
void PrintTo(const PageKeyCase& c, std::ostream* os) { *os << c.name; }

std::string PageKeyName(const ::testing::TestParamInfo<PageKeyCase>& info) { return info.param.name; }

const PageKeyCase kPageKeys[] = {
    {"UpUpDownAddsFiveMinutes", 3600, {key::kPgUp, key::kPgUp, key::kPgDn}, false, 0, 3880, 3900, 64, 65},
    {"DownTo100BringsTheWarning", 400, {key::kPgDn}, false, 1, 80, 100, 1, 1},
    {"DownPastZeroEndsTheDoor", 250, {key::kPgDn}, true, 0, -70, -50, 0, 0},
};

class PageKeys : public ::testing::TestWithParam<PageKeyCase> {};

TEST_P(PageKeys, ChangeTheCallersTime) {
  const PageKeyCase& c = GetParam();
  DoorRunSetup setup;
  setup.init = {"--time", std::to_string(c.allowance)};
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  for (const std::string& k : c.keys) s.Sysop(k);
  if (!c.endsAtOnce) {
    ASSERT_TRUE(ConsoleShowsMinutes(s, c.minutesLo, c.minutesHi));
    if (c.warnings) {
      ASSERT_TRUE(s.caller->WaitForCount(kWarning, c.warnings));
    }
    s.Sysop(key::Alt('x'));
  }
  ASSERT_EQ(s.End(), 0);
  EXPECT_EQ(Count(s.Received(), kWarning), c.warnings);
  EXPECT_TRUE(s.ScreensAgree());
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, {}, c.timeLo, c.timeHi));
}

INSTANTIATE_TEST_SUITE_P(Sysop, PageKeys, ::testing::ValuesIn(kPageKeys), PageKeyName);

// Five minutes without a key send the caller back. A key from either side
// starts the five minutes again; a sysop's function key does not.
struct IdleCase {
  const char* name;
  enum { kNobody, kCaller, kSysop } who;
  std::string keys;
  int32_t timeLo, timeHi;
};
void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

std::string IdleName(const ::testing::TestParamInfo<IdleCase>& info) { return info.param.name; }

const IdleCase kIdle[] = {
    {"NoKey", IdleCase::kNobody, "", 3290, 3300},
    // The key comes once two minutes have passed: the door then ends five
    // minutes after it, not after five minutes in all.
    {"CallerKeyRestartsIt", IdleCase::kCaller, "x", 2900, 3180},
    {"SysopKeyRestartsIt", IdleCase::kSysop, "x", 2900, 3180},
    {"SysopArrowDoesNot", IdleCase::kSysop, key::kUp, 3290, 3300},
};

class Inactivity : public ::testing::TestWithParam<IdleCase> {};

TEST_P(Inactivity, EndsTheDoorAfterFiveMinutes) {
  const IdleCase& c = GetParam();
  DoorRunSetup setup;
  setup.clockRate = 100;
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  if (c.who != IdleCase::kNobody) {
    ASSERT_TRUE(ConsoleShowsMinutes(s, 57));  // two minutes have passed
    if (c.who == IdleCase::kCaller) s.Type(c.keys);
    else s.Sysop(c.keys);
  }
  ASSERT_EQ(s.End(), 0);
  EXPECT_TRUE(s.ScreensAgree());
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, {}, c.timeLo, c.timeHi));
  EXPECT_TRUE(s.caller->WaitClosedByDoor());
}

INSTANTIATE_TEST_SUITE_P(Keys, Inactivity, ::testing::ValuesIn(kIdle), IdleName);

struct ExitKeyCase {
  const char* name;
  std::string key;
  bool inChat;
};
void PrintTo(const ExitKeyCase& c, std::ostream* os) { *os << c.name; }

std::string ExitKeyName(const ::testing::TestParamInfo<ExitKeyCase>& info) { return info.param.name; }

const ExitKeyCase kExitKeys[] = {
    {"AltHAtTheMenu", key::Alt('h'), false},
    {"AltXAtTheMenu", key::Alt('x'), false},
    {"AltXInAChat", key::Alt('x'), true},
};

class ExitKeys : public ::testing::TestWithParam<ExitKeyCase> {};

TEST_P(ExitKeys, SendTheCallerBack) {
  const ExitKeyCase& c = GetParam();
  DoorRun s(DoorRunSetup{});
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  std::vector<ByteChange> changes;
  if (c.inChat) {
    s.Sysop(key::kF1);
    ASSERT_TRUE(s.Shows("This is Sysop, How can I help you?"));
    changes.push_back({737, 1});
  }
  s.Sysop(c.key);
  ASSERT_EQ(s.End(), 0);
  // The caller stays on line until the door has gone: the door closed the
  // line, the caller did not lose it.
  EXPECT_TRUE(s.caller->WaitClosedByDoor());
  ScreenMap map;
  if (c.inChat) map.Allow(19, 20, "the chat's opening line ends a row higher on the local screen, over the art");
  EXPECT_TRUE(s.ScreensAgree(map));
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, changes, 3590, 3600));
}

INSTANTIATE_TEST_SUITE_P(Sysop, ExitKeys, ::testing::ValuesIn(kExitKeys), ExitKeyName);

// A session that starts just before midnight, when the PC's tick count
// starts again from 0, keeps counting the caller's time down.
TEST(Midnight, IdleTimeOutStrikesAfterMidnight) {
  DoorRunSetup setup;
  setup.clockRate = 100;
  setup.env = {"VIREO_CLOCK_START=23:58:00"};
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_EQ(s.End(), 0);  // five minutes of silence, three of them after midnight
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, {}, 3290, 3300));
  EXPECT_EQ(MinutesShown(s.Dump().text), 55);
  EXPECT_TRUE(s.ScreensAgree());
}

TEST(Midnight, TimeLeftKeepsFalling) {
  DoorRunSetup setup;
  setup.remote = false;
  setup.clockRate = 20;
  setup.init = {"--time", "600"};
  setup.env = {"VIREO_CLOCK_START=23:59:50"};
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  ASSERT_TRUE(ConsoleShowsMinutes(s, 8));  // a minute gone, fifty seconds of it after midnight
  s.Sysop(key::Alt('x'));
  ASSERT_EQ(s.End(), 0);
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, {}, 420, 539));
  EXPECT_TRUE(s.ScreensAgree());
}

}  // namespace
}  // namespace e2e
