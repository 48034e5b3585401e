// The descriptor owner, the wake-up event and the whole-buffer write. Whether a descriptor is still
// open is seen from the far end of a pipe (a write end that closed shows
// there as a hang-up), never by asking about a number that may be reused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/fd.h"
#include "platform/posix/short_slice.h"
#include "platform/posix/wake_event.h"
#include "platform/posix/write_all.h"
#include "tests/support/wait_until.h"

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

// What one call of a scripted write does: take up to `takes` bytes, or fail
// with `error` (takes < 0).
struct Answer {
  ssize_t takes;
  int error = 0;
};

struct ScriptCase {
  const char* name;
  std::vector<Answer> answers;  // the calls in order; after the last, all of it
  int result;
  size_t written;  // how many bytes of the front of the buffer arrived
};

// Ten bytes through a write that answers as the script says.
class PutAllScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(PutAllScript, GoesOnAfterSignalsAndPartsAndStopsAtAnError) {
  const std::string data = "0123456789";
  std::string arrived;
  size_t call = 0;
  const int result = pc::posix::PutAll(data.data(), data.size(), [&](const char* p, size_t k) -> ssize_t {
    const std::vector<Answer>& a = GetParam().answers;
    const Answer next = call < a.size() ? a[call] : Answer{static_cast<ssize_t>(k)};
    ++call;
    if (next.takes < 0) {
      errno = next.error;
      return -1;
    }
    const size_t n = std::min(k, static_cast<size_t>(next.takes));
    arrived.append(p, n);
    return static_cast<ssize_t>(n);
  });
  EXPECT_EQ(result, GetParam().result);
  EXPECT_EQ(arrived, data.substr(0, GetParam().written));
}

const ScriptCase kScriptCases[] = {
    {"AllAtOnce", {}, 0, 10},
    {"InParts", {{3}, {1}, {4}}, 0, 10},
    {"SignalsBeforeAndBetweenParts", {{-1, EINTR}, {4}, {-1, EINTR}, {-1, EINTR}}, 0, 10},
    {"ErrorAfterAPart", {{6}, {-1, EIO}}, EIO, 6},
    {"WouldBlock", {{2}, {-1, EAGAIN}}, EAGAIN, 2},
    {"TookNothing", {{5}, {0}}, ENOSPC, 5},
};

INSTANTIATE_TEST_SUITE_P(Cases, PutAllScript, ::testing::ValuesIn(kScriptCases),
                         [](const ::testing::TestParamInfo<ScriptCase>& p) { return p.param.name; });

// The real calls' failures come back as their errno, the process alive.
TEST(WriteAllTest, FailuresOfRealDescriptorsComeBackAsTheirErrno) {
  const std::string data(100000, 'x');
  {
    Pipe p;
    EXPECT_EQ(pc::posix::WriteAll(p.readEnd, data.data(), data.size()), EBADF) << "the read end";
    close(p.writeEnd);
  }
  {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    Fd in(ends[0]), out(ends[1]);
    EXPECT_EQ(pc::posix::WriteAll(out.get(), data.data(), data.size()), EAGAIN) << "a full pipe that never waits";
    int queued = 0;
    ASSERT_EQ(ioctl(in.get(), FIONREAD, &queued), 0);
    EXPECT_GT(queued, 0) << "what fitted went";
  }
  {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    Fd mine(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(pc::posix::SendAll(mine.get(), data.data(), data.size()), EPIPE) << "a peer that has gone";
  }
}

std::atomic<int> gInterruptions{0};
void NoteInterruption(int) { gInterruptions.fetch_add(1); }

// A writer blocked on a full pipe is stopped by signals again and again
// (with no SA_RESTART, so write returns what it took so far or EINTR),
// while the reader takes a little at a time: every byte arrives once, in
// order.
TEST(WriteAllTest, SignalsAndASlowReaderLoseNothing) {
  struct sigaction note {
  }, old{};
  note.sa_handler = NoteInterruption;
  sigemptyset(&note.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &note, &old), 0);
  Pipe p;
  ASSERT_GE(p.writeEnd, 0);
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const int capacity = fcntl(p.writeEnd, F_SETPIPE_SZ, 2 * page);
  ASSERT_GT(capacity, 0);
  std::string data(64 * capacity, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);

  std::atomic<int> result{-1};
  std::thread writer([&] {
    result = pc::posix::WriteAll(p.writeEnd, data.data(), data.size());
    close(p.writeEnd);
  });
  auto queued = [&] {
    int n = 0;
    return ioctl(p.readEnd, FIONREAD, &n) == 0 ? n : -1;
  };
  std::string got;
  char buf[65536];
  gInterruptions = 0;
  for (int round = 0; round < 20; ++round) {
    if (!test_support::WaitUntil([&] { return queued() == capacity; })) {
      ADD_FAILURE() << "the pipe never filled, round " << round;
      break;
    }
    // The first signal ends a write that has taken part of the data; the
    // second mostly finds the next one waiting with nothing taken (EINTR).
    for (int k = 1; k <= 2; ++k) {
      pthread_kill(writer.native_handle(), SIGUSR1);
      ASSERT_TRUE(test_support::WaitUntil([&] { return gInterruptions.load() == 2 * round + k; }));
    }
    // A page frees one of the pipe's slots, which the writer fills again.
    for (size_t left = page; left > 0;) {
      const ssize_t n = read(p.readEnd, buf, left);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      left -= static_cast<size_t>(n);
    }
  }
  for (ssize_t n; (n = read(p.readEnd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "bytes lost, doubled or out of order";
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
