// The idle wait of the foreground's polls: when it may block, when it must
// not, and that what it waits for still gets through. Counts of blocks are
// checked, never times.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/events.h"
#include "platform/console/console.h"
#include "tests/support/wait_until.h"

namespace {

namespace ev = pc::events;
using test_support::WaitUntil;
using Clock = std::chrono::steady_clock;

class IdleWait : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::clock::UseRealClock();
    ev::SetIdleWaitEnabled(true);
    pc::console::ClearKeys();
  }
  void TearDown() override {
    ev::SetIdleWaitEnabled(true);
    pc::clock::UseRealClock();
    pc::console::ClearKeys();
  }
};

// Polls until the loop has blocked once; false if it never did.
bool SpinUntilBlocked() {
  const uint64_t before = ev::IdleBlocks();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (ev::IdleBlocks() == before) {
    if (Clock::now() > deadline) return false;
    ev::IdlePoll();
  }
  return true;
}

TEST_F(IdleWait, ASpinningLoopBlocks) { EXPECT_TRUE(SpinUntilBlocked()); }

// A byte is announced while the key poll is between its checks; the poll
// takes it on its next pass and then reads the tick count several more
// times before its caller echoes the byte. None of those polls may block,
// or the echo would wait for the next tick.
TEST_F(IdleWait, PollsRightAfterANotificationDoNotBlock) {
  ASSERT_TRUE(SpinUntilBlocked());  // from here on the loop counts as idle
  struct Case {
    const char* name;
    int polls;
  };
  // Empty polls between the notification and the answer: the rest of a
  // key poll pass and a whole pass with the key's own tick read, in the
  // line input and in the chat (which reads the tick once more a pass).
  const Case cases[] = {{"line input", 13}, {"chat", 15}};
  for (const Case& c : cases) {
    ASSERT_TRUE(SpinUntilBlocked()) << c.name;
    ev::Notify();
    const uint64_t before = ev::IdleBlocks();
    for (int i = 0; i < c.polls; ++i) ev::IdlePoll();
    EXPECT_EQ(ev::IdleBlocks(), before) << c.name;
  }
}

// A UART that caught up with a batch of character times announces every
// byte it received in one notification. The door then takes one byte per
// pass of its key poll (seven empty polls each): none of those passes may
// block, or the bytes would pile up until the input buffer overflows. Passes
// bought and not yet used survive a later notification.
TEST_F(IdleWait, ANotificationOfManyChangesBuysAPassForEach) {
  struct Step {
    uint32_t changes;
    int polls;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"92 bytes, a batch at 115200", {{92, 92 * 7}}},
      {"a single byte, then a batch", {{1, 13}, {40, 40 * 7}}},
      {"a batch, then one more byte before it is used up", {{50, 100}, {1, 50 * 7 - 100}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SpinUntilBlocked()) << c.name;
    const uint64_t before = ev::IdleBlocks();
    for (const Step& step : c.steps) {
      ev::Notify(step.changes);
      for (int i = 0; i < step.polls; ++i) ev::IdlePoll();
    }
    EXPECT_EQ(ev::IdleBlocks(), before) << c.name;
  }
}

TEST_F(IdleWait, NeverBlocksWhenTurnedOffOrOnTheManualClock) {
  struct Case {
    const char* name;
    void (*setUp)();
  };
  const Case cases[] = {
      {"VIREO_IDLE=spin", [] { ev::SetIdleWaitEnabled(false); }},
      {"manual clock", [] { pc::clock::UseManualClock(1000); }},
  };
  for (const Case& c : cases) {
    c.setUp();
    const uint64_t before = ev::IdleBlocks();
    for (int i = 0; i < 10000; ++i) ev::IdlePoll();
    EXPECT_EQ(ev::IdleBlocks(), before) << c.name;
    ev::SetIdleWaitEnabled(true);
    pc::clock::UseRealClock();
  }
}

// The sysop presses a key while the foreground sleeps in its key test.
TEST_F(IdleWait, AKeyPushedDuringABlockIsSeen) {
  std::atomic<bool> pushed{false};
  const uint64_t before = ev::IdleBlocks();
  std::thread sysop([&] {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (ev::IdleBlocks() == before && Clock::now() < deadline) std::this_thread::yield();
    pc::console::PushKey('x', 45);
    pushed = true;
  });
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  bool seen = false;
  while (!seen && Clock::now() < deadline) seen = pc::console::KeyPressed();
  sysop.join();
  ASSERT_TRUE(pushed.load());
  EXPECT_TRUE(seen);
  EXPECT_GT(ev::IdleBlocks(), before);
  EXPECT_EQ(pc::console::ReadKey(), 'x');
}

// A loop waiting for the next tick (a time-out) sleeps instead of spinning,
// and every block ends by the next tick boundary, so the wait sees the new
// count. (Three ticks: the first may come before the loop has become idle.)
TEST_F(IdleWait, AWaitForTheNextTickSleepsAndSeesIt) {
  const uint64_t before = ev::IdleBlocks();
  for (int n = 0; n < 3; ++n) {
    const uint32_t start = pc::clock::BiosTicks();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    uint32_t now = start;
    while (now == start && Clock::now() < deadline) now = pc::clock::BiosTicks();
    EXPECT_NE(now, start);
  }
  EXPECT_GT(ev::IdleBlocks(), before);
}

// ---- deadlines ---------------------------------------------------------------
// On the manual clock an idle wait that would block moves the clock to where
// it would have woken, so what a loop sleeps until is seen in ticks.

class IdleDeadline : public ::testing::Test {
 protected:
  void SetUp() override {
    ev::SetIdleWaitEnabled(true);
    ev::SetManualClockIdles(true);
    pc::clock::UseManualClock(kStart);
    ev::Notify();  // a fresh run of polls
  }
  void TearDown() override {
    ev::SetManualClockIdles(false);
    pc::clock::UseRealClock();
  }
  static constexpr uint32_t kStart = 1000;
};

struct Woken {
  uint64_t blocks = 0;
  std::vector<uint32_t> at;  // the count each block woke to
};

// Passes of a loop like the door's key poll until the count reads until:
// six empty polls of its own (its key test, its tick reads), then its
// deadline when it gives one.
Woken PassUntil(uint32_t until, const uint32_t* deadline) {
  Woken w;
  const uint64_t before = ev::IdleBlocks();
  for (int pass = 0; pass < 100000; ++pass) {
    for (int i = 0; i < 6; ++i) ev::IdlePoll();
    if (deadline) ev::WakeBy(*deadline);
    if (ev::IdleBlocks() != before + w.at.size()) w.at.push_back(pc::clock::BiosTicks());
    if (pc::clock::BiosTicks() == until) break;
  }
  w.blocks = ev::IdleBlocks() - before;
  return w;
}

std::vector<uint32_t> Counts(uint32_t first, uint32_t last) {
  std::vector<uint32_t> v;
  for (uint32_t t = first; t <= last; ++t) v.push_back(t);
  return v;
}

TEST_F(IdleDeadline, ALoopWithADeadlineSleepsOnceUntilItsTick) {
  const uint32_t deadline = kStart + 100;
  const Woken w = PassUntil(deadline, &deadline);
  EXPECT_EQ(w.blocks, 1u);
  EXPECT_EQ(w.at, std::vector<uint32_t>{deadline});
}

TEST_F(IdleDeadline, ALoopWithoutOneWakesAtEveryTick) {
  const Woken w = PassUntil(kStart + 10, nullptr);
  EXPECT_EQ(w.at, Counts(kStart + 1, kStart + 10));
}

// A deadline is only ever the loop's that gives it: a loop that stops
// giving one (the key poll returned, and its caller waits for the next
// tick) wakes at every tick again, whether or not the deadline's loop had
// slept.
TEST_F(IdleDeadline, ADeadlineEndsWithTheLoopThatGaveIt) {
  struct Case {
    const char* name;
    uint32_t sleptUntil;  // the deadline's loop slept until this count; 0: it never slept
  };
  const Case cases[] = {{"before it slept", 0}, {"after it slept", kStart + 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::clock::UseManualClock(kStart);
    ev::Notify();
    uint32_t first = kStart + 1;
    const uint32_t farAway = kStart + 5000;
    if (c.sleptUntil == 0) {
      ev::WakeBy(farAway);  // one pass, no more
    } else {
      ASSERT_EQ(PassUntil(c.sleptUntil, &c.sleptUntil).blocks, 1u);
      ev::WakeBy(farAway);
      first = c.sleptUntil + 1;
    }
    EXPECT_EQ(PassUntil(first + 4, nullptr).at, Counts(first, first + 4));
  }
}

// Only a count ahead, by at most half a day, is a deadline; any other wakes
// at the next tick as a poll without one does.
TEST_F(IdleDeadline, ACountReachedOrTooFarAheadIsNoDeadline) {
  const uint32_t half = pc::clock::kTicksPerDay / 2;
  struct Case {
    const char* name;
    uint32_t deadline;
    uint32_t wokeAt;
  };
  const Case cases[] = {
      {"the count now", kStart, kStart + 1},
      {"a count passed", kStart - 1, kStart + 1},
      {"half a day ahead", kStart + half, kStart + half},
      {"more than half a day ahead", kStart + half + 1, kStart + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::clock::UseManualClock(kStart);
    ev::Notify();
    const Woken w = PassUntil(c.wokeAt, &c.deadline);
    ASSERT_FALSE(w.at.empty());
    EXPECT_EQ(w.at.front(), c.wokeAt);
  }
}

TEST_F(IdleDeadline, ADeadlineAfterMidnightIsTheCountAfterTheRollOver) {
  pc::clock::UseManualClock(pc::clock::kTicksPerDay - 5);
  ev::Notify();
  const uint32_t deadline = 10;
  const Woken w = PassUntil(deadline, &deadline);
  EXPECT_EQ(w.at, std::vector<uint32_t>{deadline});
}

// On the real clock: a wait of ten ticks with its deadline given sleeps
// once or twice (the first block may come before the loop gave it), where
// one without wakes at every tick.
TEST_F(IdleWait, AWaitWithADeadlineSleepsThroughTheTicksBeforeIt) {
  const uint32_t deadline = (pc::clock::BiosTicks() + 10) % pc::clock::kTicksPerDay;
  const uint64_t before = ev::IdleBlocks();
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while (pc::clock::BiosTicks() != deadline && Clock::now() < limit) ev::WakeBy(deadline);
  EXPECT_EQ(pc::clock::BiosTicks(), deadline);
  EXPECT_LE(ev::IdleBlocks() - before, 2u);
}

// A transmitter that only moves on wakes no wait that sends nothing (the
// door's key poll while its menu goes out), and a wait for the transmit
// buffer to empty only once the driver has let the transmitter go idle;
// anything else wakes both. A wait that must not wake is given a fifth of
// a second to do so wrongly.
TEST_F(IdleWait, EachWaitHearsOfWhatItWaitsFor) {
  struct Case {
    const char* name;
    bool drainWait;  // WakeByOrDrained, else WakeBy
    void (*notify)();
    bool wakes;
  };
  const Case cases[] = {
      {"key poll, the transmitter moved on", false, [] { ev::NotifyOutput(false); }, false},
      {"key poll, the transmitter went idle", false, [] { ev::NotifyOutput(true); }, false},
      {"key poll, anything else", false, [] { ev::Notify(); }, true},
      {"drain, the transmitter moved on", true, [] { ev::NotifyOutput(false); }, false},
      {"drain, the transmitter went idle", true, [] { ev::NotifyOutput(true); }, true},
      {"drain, anything else", true, [] { ev::Notify(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{false};
    std::atomic<int> woken{0};
    std::atomic<uint64_t> blocks{ev::IdleBlocks()};
    std::thread waiter([&] {
      const uint32_t farAway = (pc::clock::BiosTicks() + 100000) % pc::clock::kTicksPerDay;
      while (!stop.load()) {
        const uint64_t before = ev::IdleBlocks();
        if (c.drainWait) ev::WakeByOrDrained(farAway);
        else ev::WakeBy(farAway);
        if (ev::IdleBlocks() != before) {
          blocks = ev::IdleBlocks();
          ++woken;
        }
      }
    });
    const uint64_t start = blocks.load();
    ASSERT_TRUE(WaitUntil([&] { return ev::IdleBlocks() > start; })) << "the wait never slept";
    c.notify();
    const auto limit = c.wakes ? test_support::kPatience : std::chrono::milliseconds(200);
    EXPECT_EQ(WaitUntil([&] { return woken.load() > 0; }, limit), c.wakes);
    stop = true;
    ev::Notify();
    waiter.join();
  }
}

// A key ends a sleep with a deadline far ahead.
TEST_F(IdleWait, AKeyEndsAWaitWithADeadline) {
  const uint32_t farAway = (pc::clock::BiosTicks() + 100000) % pc::clock::kTicksPerDay;
  const uint64_t before = ev::IdleBlocks();
  std::thread sysop([&] {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (ev::IdleBlocks() == before && Clock::now() < deadline) std::this_thread::yield();
    pc::console::PushKey('x', 45);
  });
  const auto limit = Clock::now() + std::chrono::seconds(20);
  bool seen = false;
  while (!seen && Clock::now() < limit) {
    seen = pc::console::KeyPressed();
    if (!seen) ev::WakeBy(farAway);
  }
  sysop.join();
  EXPECT_TRUE(seen);
  EXPECT_EQ(pc::console::ReadKey(), 'x');
}

}  // namespace
