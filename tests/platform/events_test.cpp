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

namespace {

namespace ev = pc::events;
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

}  // namespace
