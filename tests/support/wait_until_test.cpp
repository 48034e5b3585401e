// The wait every test polls with: an effect that comes is seen, one that
// does not is given up on at the limit, and one that came while the poller
// slept past the limit still counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/wait_until.h"

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

TEST(WaitUntil, SeesAnEffectAnotherThreadBringsAbout) {
  std::atomic<bool> done{false};
  std::thread other([&] { done = true; });
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
  other.join();
}

TEST(WaitUntil, GivesUpAtTheLimitNotBefore) {
  const auto start = Clock::now();
  int looks = 0;
  EXPECT_FALSE(WaitUntil(
      [&] {
        ++looks;
        return false;
      },
      50ms));
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_GE(looks, 2);
}

TEST(WaitUntil, LooksOnceMoreAfterTheLimit) {
  const auto start = Clock::now();
  // True only once the limit has passed: the look after the last sleep sees it.
  EXPECT_TRUE(WaitUntil([&] { return Clock::now() - start >= 20ms; }, 20ms));
}

}  // namespace
}  // namespace test_support
