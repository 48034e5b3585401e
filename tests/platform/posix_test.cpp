// The descriptor owner and the wake-up event. Whether a descriptor is still
// open is seen from the far end of a pipe (a write end that closed shows
// there as a hang-up), never by asking about a number that may be reused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/posix/fd.h"
#include "platform/posix/short_slice.h"
#include "platform/posix/wake_event.h"

namespace {

using pc::posix::Fd;
using pc::posix::WakeEvent;

struct Pipe {
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
      readEnd = ends[0];
      writeEnd = ends[1];
    }
  }
  ~Pipe() {
    if (readEnd >= 0) close(readEnd);
  }
  // Whether some descriptor of the write end is still open.
  bool WriterOpen() const {
    pollfd p = {readEnd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
  int readEnd = -1;
  int writeEnd = -1;
};

bool Readable(int fd, int timeoutMs = 0) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

struct OwnerCase {
  std::string name;
  // Gets two fresh write ends; says which of them must be open when it is done.
  std::function<void(int a, int b)> run;
  bool aOpen;
  bool bOpen;
};

class FdOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(FdOwner, ClosesExactlyWhatItOwnsWhenItShould) {
  Pipe a, b;
  ASSERT_GE(a.writeEnd, 0);
  ASSERT_GE(b.writeEnd, 0);
  GetParam().run(a.writeEnd, b.writeEnd);
  EXPECT_EQ(a.WriterOpen(), GetParam().aOpen);
  EXPECT_EQ(b.WriterOpen(), GetParam().bOpen);
  if (a.WriterOpen()) close(a.writeEnd);
  if (b.WriterOpen()) close(b.writeEnd);
}

const OwnerCase kOwnerCases[] = {
    {"OwnerGoing", [](int a, int) { Fd f(a); }, false, true},
    {"MovedOwnerClosesItOnlyWhenItGoes",
     [](int a, int) {
       Fd first(a);
       {
         Fd second(std::move(first));
         EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): what a move leaves
         EXPECT_EQ(second.get(), a);
       }
     },
     false, true},
    {"MoveAssignmentClosesWhatTheTargetHeld",
     [](int a, int b) {
       Fd from(a);
       Fd to(b);
       to = std::move(from);
       EXPECT_EQ(to.get(), a);
       (void)to.release();
     },
     true, false},
    {"SelfMoveKeepsIt",
     [](int a, int) {
       Fd f(a);
       Fd& same = f;
       f = std::move(same);
       EXPECT_EQ(f.release(), a);
     },
     true, true},
    {"ReleaseHandsItOnOpen", [](int a, int) { EXPECT_EQ(Fd(a).release(), a); }, true, true},
    {"ResetClosesTheOldAndHoldsTheNew",
     [](int a, int b) {
       Fd f(a);
       f.Reset(b);
       EXPECT_EQ(f.release(), b);
     },
     false, true},
    {"ResetToWhatItHoldsKeepsIt",
     [](int a, int) {
       Fd f(a);
       f.Reset(a);
       EXPECT_EQ(f.release(), a);
     },
     true, true},
    {"CloseReportsAndLeavesNothingToCloseAgain",
     [](int a, int) {
       Fd f(a);
       EXPECT_EQ(f.Close(), 0);
       EXPECT_FALSE(f.valid());
       EXPECT_EQ(f.Close(), EBADF);
     },
     false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, FdOwner, ::testing::ValuesIn(kOwnerCases),
                         [](const ::testing::TestParamInfo<OwnerCase>& p) { return p.param.name; });

// Once closed, the number is the host's to give again; the owner must not
// close it a second time when it goes.
TEST(FdOwnerOnce, ANumberReusedAfterCloseIsLeftAlone) {
  Pipe first, second;
  int number = -1;
  {
    Fd f(first.writeEnd);
    number = f.get();
    ASSERT_EQ(f.Close(), 0);
    ASSERT_EQ(dup2(second.writeEnd, number), number);
  }
  EXPECT_FALSE(first.WriterOpen());
  ASSERT_EQ(close(second.writeEnd), 0);
  EXPECT_TRUE(second.WriterOpen()) << "the copy at the closed number was closed again";
  close(number);
  EXPECT_FALSE(second.WriterOpen());
}

TEST(WakeEventTest, WakesCountAsOneUntilDrained) {
  WakeEvent w;
  ASSERT_TRUE(w.valid()) << w.error();
  EXPECT_EQ(w.error(), 0);
  EXPECT_FALSE(Readable(w.fd()));
  w.Wake();
  w.Wake();
  w.Wake();
  EXPECT_TRUE(Readable(w.fd()));
  w.Drain();
  EXPECT_FALSE(Readable(w.fd()));
  w.Drain();  // nothing to take: returns at once
  EXPECT_FALSE(Readable(w.fd()));
}

TEST(WakeEventTest, RaisedFromTheStartStaysReadableWhilePolled) {
  WakeEvent w(true);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Readable(w.fd()));
  w.Drain();
  EXPECT_FALSE(Readable(w.fd()));
}

TEST(WakeEventTest, AnotherThreadWakesASleeper) {
  WakeEvent w;
  std::thread waker([&w] { w.Wake(); });
  const bool woke = Readable(w.fd(), 10000);
  waker.join();
  EXPECT_TRUE(woke);
}

}  // namespace

// The short slice: the thread that asks has it, its nice value is kept, and
// a thread it starts has the scheduler's default again. A kernel that keeps
// no slice for ordinary threads (before 6.12) takes nothing to check.
TEST(ShortSliceTest, TheAskingThreadHasItAndWhatItStartsDoesNot) {
  struct Seen {
    bool asked = false;
    pc::posix::SchedAttr mine, started;
  } seen;
  std::thread([&seen] {
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    seen.asked = pc::posix::AskForShortSlice();
    pc::posix::ThreadSchedAttr(seen.mine);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), nice);
    std::thread([&seen] { pc::posix::ThreadSchedAttr(seen.started); }).join();
  }).join();
  if (!seen.asked || seen.mine.runtime == 0) GTEST_SKIP() << "this kernel keeps no slice for ordinary threads";
  EXPECT_EQ(seen.mine.runtime, pc::posix::kShortSliceNs);
  EXPECT_NE(seen.started.runtime, pc::posix::kShortSliceNs);
}
