// Sign-in on a clock the test moves: sessions, one-time links and the brake
// on guessing, each at the edges of its time.
#include <gtest/gtest.h>

#include "tools/vireo-node/hub/web/sign_in.h"

namespace vnode::hub::web {
namespace {

using namespace std::chrono_literals;

// The clock given to signIn_ reads now_ at each call, so a test moves time by adding to now_ and
// no test has to sleep.
class SignInTest : public ::testing::Test {
 protected:
  SignIn signIn_{"0123456789abcdef0123456789abcdef", [this] { return now_; }};
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  std::string session_;
};

TEST_F(SignInTest, TheTokenGivesASessionThatLastsTwelveIdleHours) {
  EXPECT_EQ(signIn_.WithToken("a", "0123456789abcdef0123456789abcdef", &session_), SignIn::Result::kSignedIn);
  EXPECT_EQ(session_.size(), 64u);
  now_ += 11h + 59min;
  EXPECT_TRUE(signIn_.Touch(session_));
  now_ += 11h + 59min;
  // Sign-in was 23 h 58 min ago by now, but the Touch only 11 h 59 min ago, and the idle time runs
  // from that.
  EXPECT_TRUE(signIn_.Alive(session_)) << "a use starts the twelve hours again";
  now_ += 1min;
  // Exactly twelve hours after the Touch the session is over, so the limit itself is outside. This
  // also shows that Alive does not count as a use: had it renewed the session a minute ago, it
  // would still be alive here.
  EXPECT_FALSE(signIn_.Alive(session_));
  EXPECT_FALSE(signIn_.Touch(session_));
}

TEST_F(SignInTest, SignOutEndsOneSessionOnly) {
  std::string other;
  signIn_.WithToken("a", "0123456789abcdef0123456789abcdef", &session_);
  signIn_.WithToken("a", "0123456789abcdef0123456789abcdef", &other);
  EXPECT_NE(session_, other);
  signIn_.SignOut(session_);
  EXPECT_FALSE(signIn_.Touch(session_));
  EXPECT_TRUE(signIn_.Touch(other));
  EXPECT_FALSE(signIn_.Touch(""));
}

TEST_F(SignInTest, FiveFailuresAMinuteThenRefusedUntilTheMinuteHasPassed) {
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(signIn_.WithToken("a", "wrong", &session_), SignIn::Result::kRefused) << i;
    // The failures fall at 0, 10, 20, 30 and 40 s, and the loop leaves the clock at 50 s.
    now_ += 10s;
  }
  EXPECT_EQ(signIn_.WithToken("a", "0123456789abcdef0123456789abcdef", &session_), SignIn::Result::kTooMany);
  EXPECT_EQ(signIn_.WithToken("b", "0123456789abcdef0123456789abcdef", &session_), SignIn::Result::kSignedIn)
      << "another address is not held up";
  // The first failure was 50 s ago: 10 s more and only four remain.
  now_ += 10s;
  // At 60 s the failure from 0 s is exactly a minute old and no longer counts. The attempt turned
  // away with kTooMany at 50 s was not counted either, or there would still be five.
  EXPECT_EQ(signIn_.WithToken("a", "0123456789abcdef0123456789abcdef", &session_), SignIn::Result::kSignedIn);
}

TEST_F(SignInTest, ALinkIsGoodOnceWithinTenMinutes) {
  std::string error;
  std::string link = signIn_.NewLink(error);
  ASSERT_EQ(link.size(), 64u) << error;
  now_ += 9min + 59s;
  EXPECT_EQ(signIn_.WithLink("a", link, &session_), SignIn::Result::kSignedIn);
  EXPECT_TRUE(signIn_.Touch(session_));
  // The first use spent the link, though it still had a second to run.
  EXPECT_EQ(signIn_.WithLink("a", link, &session_), SignIn::Result::kRefused);
  std::string late = signIn_.NewLink(error);
  now_ += 10min;
  // Ten minutes to the second is already too late.
  EXPECT_EQ(signIn_.WithLink("a", late, &session_), SignIn::Result::kRefused);
  EXPECT_EQ(signIn_.WithLink("a", "0123456789abcdef0123456789abcdef", &session_), SignIn::Result::kRefused)
      << "the token is no link";
}

TEST_F(SignInTest, SessionsAndLinksAreBounded) {
  std::string first;
  signIn_.WithToken("a", "0123456789abcdef0123456789abcdef", &first);
  for (size_t i = 0; i < SignIn::kMaxSessions; ++i) {
    // A second between sign-ins gives every session its own time of last use, so the first is
    // clearly the oldest when one more than kMaxSessions have been made.
    now_ += 1s;
    signIn_.WithToken("a", "0123456789abcdef0123456789abcdef", &session_);
  }
  EXPECT_FALSE(signIn_.Touch(first)) << "the least recently used made room";
  EXPECT_TRUE(signIn_.Touch(session_));
}

}  // namespace
}  // namespace vnode::hub::web
