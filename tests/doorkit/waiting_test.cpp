// A door waiting at its key poll, on the manual clock whose idle waits move
// the clock to where they would have woken: how often the door wakes, and
// that every refresh of the status bar and every time limit still comes at
// its tick.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "doorkit/door_session.h"
#include "doorkit/keys.h"
#include "doorkit/status.h"
#include "platform/clock/clock.h"
#include "platform/clock/events.h"
#include "platform/console/console.h"
#include "platform/screen/scan_codes.h"
#include "serial/port.h"
#include "serial/tick_timer.h"
#include "tests/doorkit/door_session_fixture.h"

namespace door_session_test {
namespace {

namespace ev = pc::events;

constexpr int32_t kMinute = 1092;  // ticks: 60 seconds of 18.2
constexpr int32_t kSecond = 19;    // the fewest ticks SecondsSince counts as one

// The count now, read without polling (a tick read of the door's own may
// let the machine idle).
uint32_t CountNow() {
  constexpr int64_t kDay = 86400LL * 1000000;
  const int64_t us = pc::clock::MachineMicros() % kDay;
  return static_cast<uint32_t>(static_cast<__int128>(us) * TicksPerDay / kDay);
}

int32_t TicksFrom(uint32_t start) {
  const int32_t d = static_cast<int32_t>(CountNow() - start);
  return d < 0 ? d + TicksPerDay : d;
}

// The caller's line: bytes for the door, and each byte the door sent with
// the count it was sent at.
struct Line {
  std::vector<uint8_t> incoming;
  std::vector<std::pair<uint32_t, uint8_t>> sent;
  PortRecord port{};
};
Line gLine;

bool LineCharReady(PortRecord*) { return !gLine.incoming.empty(); }
void LineGetChar(PortRecord*, uint8_t& ch) {
  ch = gLine.incoming.front();
  gLine.incoming.erase(gLine.incoming.begin());
}
void LinePutChar(PortRecord*, uint8_t ch) { gLine.sent.emplace_back(CountNow(), ch); }
uint8_t LineModemStatus(PortRecord*) { return 0xB0; }  // DCD, DSR, CTS
void LineBufferStatus(PortRecord*, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
  inFree = outFree = 1000;
  inUsed = outUsed = 0;
}
void LineClose(PortRecord*& p) { p = nullptr; }

// What the door did while it waited, in ticks from the session's start.
struct Waited {
  uint64_t wakes = 0;
  std::vector<int32_t> seconds;  // each second the refresh kept (restarted or drew at)
  // Each time the bar's time field changed: when, and what it showed.
  std::vector<std::pair<int32_t, std::string>> shown;
  std::optional<int> end;  // the exit code, when the door ended
  int32_t endedAt = -1;
};

Waited* gWatching = nullptr;
uint32_t gStart = 0;

// Runs at every poll of the door's own thread: what the bar shows, each
// time it changes, at the tick it was drawn (before the wait after it).
void WatchTheBar() {
  if (!gWatching) return;
  const std::string field = ColourText(1, 43, 8);
  if (gWatching->shown.empty() || gWatching->shown.back().second != field)
    gWatching->shown.emplace_back(TicksFrom(gStart), field);
}

class WaitingDoor : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ev::SetIdleWaitEnabled(true);
    ev::SetManualClockIdles(true);
  }
  void TearDown() override {
    ev::SetManualClockIdles(false);
    pc::console::ClearKeys();
    SessionTest::TearDown();
  }

  // A session with a caller on the fake line.
  void StartSession(bool bar, int32_t allowance) {
    PutInt32(door_, kDiTimeAllowance, allowance);
    door_[kDiStatusBarFlag] = bar ? 1 : 0;
    WriteNodeFiles();
    ASSERT_EQ(Start(), std::nullopt);
    gLine.incoming.clear();
    gLine.sent.clear();
    PortOperations.CharReady = LineCharReady;
    PortOperations.GetChar = LineGetChar;
    PortOperations.PutChar = LinePutChar;
    PortOperations.GetModemStatus = LineModemStatus;
    PortOperations.GetBufferStatus = LineBufferStatus;
    PortOperations.ClosePort = LineClose;
    SetDoorFlag(kDiLocalFlag, false);
    DoorSession.DoorPort = &gLine.port;
    start_ = gStart = CountNow();
  }

  // Polls as the menu does, with nobody typing, until the door ends or a
  // wait has ended ticks or more from the session's start (the pass after
  // it is not made). Keys pushed before arrive at the first pass. The door
  // runs on a thread of its own, its foreground, where the bar is watched
  // at every poll.
  Waited Wait(int32_t ticks) {
    Waited w;
    std::thread door([&] {
      ev::MarkForeground();
      ev::SetForegroundPollHook(&WatchTheBar);
      gWatching = &w;
      const uint64_t before = ev::IdleBlocks();
      uint32_t kept = DoorSession.LastStatusTicks;
      w.end = HaltCode([&] {
        while (TicksFrom(start_) < ticks) {
          GetKey();
          if (DoorSession.LastStatusTicks != kept) {
            kept = DoorSession.LastStatusTicks;
            w.seconds.push_back(TicksFrom(start_) - TicksFrom(kept));
          }
        }
      });
      if (w.end) w.endedAt = TicksFrom(start_);
      w.wakes = ev::IdleBlocks() - before;
      gWatching = nullptr;
      ev::SetForegroundPollHook(nullptr);
    });
    door.join();
    return w;
  }

  // When the caller was sent the first byte of text; -1 if never.
  int32_t SentAt(const std::string& text) const {
    std::string bytes;
    for (auto [at, b] : gLine.sent) bytes.push_back(static_cast<char>(b));
    const size_t i = bytes.find(text);
    if (i == std::string::npos) return -1;
    const int32_t d = static_cast<int32_t>(gLine.sent[i].first - start_);
    return d < 0 ? d + TicksPerDay : d;
  }

  uint32_t start_ = 0;
};

using Shown = std::vector<std::pair<int32_t, std::string>>;

// What a door polling at every tick shows in its time field up to a tick:
// it refreshes once SecondsSince its last refresh says one second, and
// shows the whole minutes left.
Shown ShownPollingEveryTick(int32_t allowance, int32_t ticks) {
  auto field = [](int32_t left) {
    std::string f = "Left: " + std::to_string(left / 60);
    f.resize(8, ' ');
    return f;
  };
  Shown shown{{0, field(allowance)}};
  int32_t refreshed = 0;
  for (int32_t t = 1; t <= ticks; ++t) {
    if (static_cast<int32_t>((t - refreshed) / 18.2) < 1) continue;
    refreshed = t;
    const std::string f = field(allowance - static_cast<int32_t>(t / 18.2));
    if (f != shown.back().second) shown.emplace_back(t, f);
  }
  return shown;
}

// With the bar, the door wakes only for a refresh that shows something new
// (the minutes left); without it, not once in a minute.
TEST_F(WaitingDoor, WakesOnlyWhenTheBarWouldShowSomethingNew) {
  struct Case {
    const char* name;
    bool bar;
    uint64_t wakes;
  };
  // With the bar: the first refresh (a minute less, at 19 ticks) and the
  // one that shows the next (1121 ticks, the 59th second, which ends the
  // minute); without it the wait lasts until the inactivity limit.
  const Case cases[] = {{"with the bar", true, 2}, {"without the bar", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSession(c.bar, 3600);
    const Waited w = Wait(kMinute);
    ASSERT_EQ(w.end, std::nullopt);
    EXPECT_EQ(w.wakes, c.wakes);
    EXPECT_TRUE(gLine.sent.empty());
  }
}

// The bar shows each minute at the tick a door refreshing it every second
// would have, and the refresh keeps its seconds 19 ticks apart.
TEST_F(WaitingDoor, TheBarShowsEachMinuteAtTheSecondItWouldHave) {
  StartSession(true, 3600);
  const Waited w = Wait(4 * kMinute);
  ASSERT_EQ(w.end, std::nullopt);
  const Shown expected = ShownPollingEveryTick(3600, 4 * kMinute);
  EXPECT_EQ(w.shown, expected);
  // One wake for each new minute, and the last for the one after them.
  EXPECT_EQ(w.wakes, expected.size());
  for (int32_t s : w.seconds) EXPECT_EQ(s % kSecond, 0) << s;
}

// Each limit ends the door, or warns, at the tick a door polling at every
// tick would have: the inactivity limit after 300 seconds without a key
// (5460 ticks), the warning when 120 seconds are left (80 of 200: 1456),
// the end of the allowance (3640). The door wakes for each of them and for
// each new minute the bar shows.
TEST_F(WaitingDoor, EachLimitComesAtItsTick) {
  struct Case {
    const char* name;
    bool bar;
    int32_t allowance;
    int32_t warnedAt;  // -1: no warning
    int32_t endedAt;
  };
  const Case cases[] = {
      {"inactivity, with the bar", true, 3600, -1, 5460},
      {"inactivity, without the bar", false, 3600, -1, 5460},
      {"allowance, with the bar", true, 200, 1456, 3640},
      {"allowance, without the bar", false, 200, 1456, 3640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSession(c.bar, c.allowance);
    const Waited w = Wait(10 * kMinute);
    EXPECT_EQ(w.end, 0);
    EXPECT_EQ(SentAt("Warning only 2 minutes left"), c.warnedAt);
    EXPECT_EQ(w.endedAt, c.endedAt);
    const uint64_t limits = c.warnedAt >= 0 ? 2 : 1;
    if (c.bar) {
      const Shown expected = ShownPollingEveryTick(c.allowance, c.endedAt);
      EXPECT_EQ(w.shown, expected);
      EXPECT_EQ(w.wakes, expected.size() - 1 + limits);
    } else {
      EXPECT_EQ(w.wakes, limits);
    }
  }
}

// Without the bar the wait does not wake for the refresh, yet the refresh
// keeps the second it would have kept polling at every tick: when F10
// brings the bar back, the next minute shows on that second, not on one
// counted from the key.
TEST_F(WaitingDoor, TheRefreshKeepsItsSecondWhileTheBarIsHidden) {
  StartSession(false, 170);  // the warning, at 50 seconds (910 ticks), ends the first wait
  Waited w = Wait(910);
  ASSERT_EQ(w.end, std::nullopt);
  EXPECT_EQ(w.wakes, 1u);
  pc::console::PushKey(0, pc::screen::kScanF10);
  w = Wait(932);
  ASSERT_EQ(w.end, std::nullopt);
  ASSERT_TRUE(DoorFlag(kDiStatusBarFlag));
  EXPECT_EQ(SentAt("Warning only 2 minutes left"), 910);
  // F10 at 910 shows two minutes left (the bar was blank before). 893 was
  // the 47th second of 19 ticks; one minute left shows from the 49th, 931
  // (929 counted from the key).
  EXPECT_EQ(w.shown, (Shown{{910, "        "}, {910, "Left: 2 "}, {931, "Left: 1 "}}));
}

// A lone ESC from the caller: the door waits a second for each of the two
// bytes that would follow, and sleeps through it in one go.
TEST_F(WaitingDoor, TheWaitAfterALoneEscSleepsUntilItsTick) {
  StartSession(false, 3600);
  gLine.incoming = {27};
  const uint64_t before = ev::IdleBlocks();
  uint8_t key = 0;
  ASSERT_EQ(HaltCode([&] { key = GetKey(); }), std::nullopt);
  EXPECT_EQ(key, 27);
  // The first byte never came: the wait ended after 19 ticks.
  EXPECT_EQ(TicksFrom(start_), 19);
  EXPECT_EQ(ev::IdleBlocks() - before, 1u);
}

}  // namespace
}  // namespace door_session_test
