// Who may come in, by address: the limit at once, and a flood held back
// while every other address goes on as before.
#include <gtest/gtest.h>

#include "tools/vireo-node/server/admission.h"

namespace vnode::server {
namespace {

using namespace std::chrono_literals;
using V = Admission::Verdict;
const Admission::Clock::time_point kT0 = Admission::Clock::time_point{} + 1h;

TEST(Admission, AtMostSoManyConnectionsFromOneAddressAtOnce) {
  Admission a(3, 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(a.Arrive("192.0.2.7", kT0), V::kIn) << k;
  EXPECT_EQ(a.Arrive("192.0.2.7", kT0), V::kRefused);
  EXPECT_EQ(a.Count("192.0.2.7"), 3) << "a refused one is not counted";
  EXPECT_EQ(a.Arrive("192.0.2.8", kT0), V::kIn) << "another address";
  a.Leave("192.0.2.7", kT0);
  EXPECT_EQ(a.Arrive("192.0.2.7", kT0), V::kIn) << "one went";

  Admission unlimited(0, 0);
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(unlimited.Arrive("127.0.0.1", kT0), V::kIn);
}

// A burst goes in at once; after it one connection each 60/rate seconds,
// the rest held until their turn. The limit at once counts the held ones.
TEST(Admission, AFloodFromOneAddressIsHeldBack) {
  Admission a(0, 30);  // one each 2 s after the burst
  for (int k = 0; k < static_cast<int>(kFloodBurst); ++k) EXPECT_EQ(a.Arrive("198.51.100.1", kT0), V::kIn) << k;
  EXPECT_EQ(a.Arrive("198.51.100.1", kT0), V::kHeld);
  EXPECT_EQ(a.Arrive("203.0.113.5", kT0), V::kIn) << "the others are not held";
  EXPECT_EQ(a.Due("198.51.100.1", kT0), kT0 + 2s);
  EXPECT_FALSE(a.TakeTurn("198.51.100.1", kT0 + 1900ms));
  EXPECT_TRUE(a.TakeTurn("198.51.100.1", kT0 + 2s));
  EXPECT_FALSE(a.TakeTurn("198.51.100.1", kT0 + 2s)) << "one turn at a time";

  Admission both(2, 30);
  EXPECT_EQ(both.Arrive("198.51.100.1", kT0), V::kIn);
  EXPECT_EQ(both.Arrive("198.51.100.1", kT0), V::kIn);
  EXPECT_EQ(both.Arrive("198.51.100.1", kT0), V::kRefused);
}

// What an address spent stays spent when its connections have gone, until
// its bucket is full again; then it is forgotten.
TEST(Admission, AnAddressThatHangsUpAndCallsAgainIsStillHeld) {
  Admission a(0, 60);
  for (int k = 0; k < static_cast<int>(kFloodBurst); ++k) {
    ASSERT_EQ(a.Arrive("198.51.100.1", kT0), V::kIn);
    a.Leave("198.51.100.1", kT0);
  }
  EXPECT_EQ(a.Arrive("198.51.100.1", kT0), V::kHeld);
  a.Leave("198.51.100.1", kT0);
  EXPECT_EQ(a.Arrive("198.51.100.1", kT0 + 1s), V::kIn) << "its turn came in the meantime";
  a.Leave("198.51.100.1", kT0 + 1s);
  EXPECT_EQ(a.Count("198.51.100.1"), 0);
}

}  // namespace
}  // namespace vnode::server
