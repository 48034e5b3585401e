#include "platform/clock/events.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/clock/clock.h"
#include "platform/settings/settings.h"

namespace pc::events {
namespace {

using std::chrono::steady_clock;

// How many empty polls in a row, with neither a notification nor a tick
// boundary between them, make a loop idle. A poll cannot tell a loop that
// spins from one that has just taken a byte and is on its way to answer it:
// one pass of the door's key poll makes up to seven empty polls (the key
// test, the tick read for the time of the key, five for the clocks), the
// chat one more, so between the notification of a byte and the echo of it
// lie up to fifteen. Blocking any earlier would hold the echo until the next
// tick; the extra polls cost a few microseconds.
constexpr int kQuietPolls = 24;
// Empty polls further apart than this are not a spinning loop: the
// foreground is busy between them and must not be slowed down.
constexpr auto kSpinGap = std::chrono::microseconds(2000);
// A notification that stands for many changes (a UART that delivered a
// batch of received bytes at once) buys the loop one more pass of the
// door's key poll for each after the first, up to this many: the door takes
// one received byte per pass.
constexpr uint32_t kMostPassesBought = 1024;
constexpr int kPollsPerPass = 8;
// Longest single block. Every device notifies; this only bounds the cost of
// a change some future device forgot to announce.
constexpr auto kMaxBlock = std::chrono::milliseconds(60);

// The generation is the futex word: a notifier bumps it and wakes the word
// only when someone sleeps on it, so a Notify() nobody waits for costs one
// atomic increment.
struct State {
  std::atomic<uint32_t> generation{0};
  std::atomic<int> waiters{0};
  std::atomic<int> enabled{-1};  // -1: not read from the environment yet
  std::atomic<uint64_t> blocks{0};
};

State& S() {
  static State s;
  return s;
}

uint32_t* FutexWord(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

void WakeAll(State& s) {
  syscall(SYS_futex, FutexWord(s.generation), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps while the generation is still gen, at most until the deadline
// (steady_clock is CLOCK_MONOTONIC, the futex's absolute clock).
void SleepWhile(State& s, uint32_t gen, steady_clock::time_point deadline) {
  const auto since = deadline.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  s.waiters.fetch_add(1, std::memory_order_seq_cst);
  while (s.generation.load(std::memory_order_seq_cst) == gen && steady_clock::now() < deadline) {
    const long r = syscall(SYS_futex, FutexWord(s.generation), FUTEX_WAIT_BITSET_PRIVATE, gen, &ts, nullptr,
                           FUTEX_BITSET_MATCH_ANY);
    if (r != 0 && errno == ETIMEDOUT) break;
  }
  s.waiters.fetch_sub(1, std::memory_order_seq_cst);
}

std::atomic<void (*)()> gForegroundHook{nullptr};
thread_local bool tForeground = false;

// The state of the calling thread's run of empty polls.
struct QuietRun {
  uint32_t gen = 0;
  int polls = 0;
  int allowed = kQuietPolls;  // empty polls before the run may block
  steady_clock::time_point lastPoll{};
  steady_clock::time_point nextBoundary{};  // the tick boundary the run is waiting for
};
thread_local QuietRun tRun;

}  // namespace

void Notify() { Notify(1); }

void Notify(uint32_t changes) {
  if (changes == 0) return;
  State& s = S();
  // Sequentially consistent with SleepWhile's count and check: either the
  // sleeper sees the new generation or this sees the sleeper.
  s.generation.fetch_add(changes, std::memory_order_seq_cst);
  if (s.waiters.load(std::memory_order_seq_cst) > 0) WakeAll(s);
}

uint64_t Generation() { return S().generation.load(std::memory_order_seq_cst); }

void SetIdleWaitEnabled(bool on) { S().enabled.store(on ? 1 : 0); }

bool IdleWaitEnabled() {
  State& s = S();
  int e = s.enabled.load(std::memory_order_relaxed);
  if (e < 0) {
    // Any accepted value (spin, off) turns the idle wait off.
    e = settings::Get("VIREO_IDLE") ? 0 : 1;
    s.enabled.store(e);
  }
  return e == 1;
}

uint64_t IdleBlocks() { return S().blocks.load(std::memory_order_relaxed); }

void IdlePoll() {
  if (!IdleWaitEnabled() || clock::IsManual()) return;
  State& s = S();
  QuietRun& run = tRun;
  const uint32_t gen = s.generation.load(std::memory_order_seq_cst);
  const auto now = steady_clock::now();
  // A tick boundary is news to the loop just as a notification is: it must
  // get a whole pass to read the new count before it may block again.
  if (gen != run.gen || now >= run.nextBoundary || now - run.lastPoll > kSpinGap) {
    // Passes already bought and not yet used are kept.
    const uint32_t news = std::min(gen - run.gen, kMostPassesBought);
    const int left = std::max(run.allowed - run.polls, kQuietPolls);
    run.allowed = left + kPollsPerPass * static_cast<int>(news > 1 ? news - 1 : 0);
    run.gen = gen;
    run.polls = 0;
    if (now >= run.nextBoundary) run.nextBoundary = clock::NextTickBoundary();
  }
  run.lastPoll = now;
  if (++run.polls <= run.allowed) return;

  s.blocks.fetch_add(1, std::memory_order_relaxed);
  SleepWhile(s, gen, std::min(run.nextBoundary, now + kMaxBlock));
  run.lastPoll = steady_clock::now();
}

void WaitForChange(uint64_t gen, steady_clock::time_point deadline) {
  SleepWhile(S(), static_cast<uint32_t>(gen), deadline);
}

void MarkForeground() { tForeground = true; }
bool IsForeground() { return tForeground; }
void SetForegroundPollHook(void (*hook)()) { gForegroundHook.store(hook, std::memory_order_release); }

void ForegroundPoll() {
  if (!tForeground) return;
  if (auto hook = gForegroundHook.load(std::memory_order_acquire)) hook();
}

}  // namespace pc::events
