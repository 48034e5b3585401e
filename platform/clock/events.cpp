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
// Longest single block of a loop that gave no deadline. Every device
// notifies; this only bounds the cost of a change some future device forgot
// to announce.
constexpr auto kMaxBlock = std::chrono::milliseconds(60);
// Empty polls without a deadline a loop makes between two of its WakeBy()
// polls: up to two passes of the door's key poll. While its WakeBy() comes
// round within that many, they do not block; it sleeps for them.
constexpr int kHintReach = 2 * kPollsPerPass;
// Doors started together share their tick boundaries (the count follows
// the time of day), and would all wake in the same microsecond. Each
// process wakes a fraction of a tick after the boundary, taken from its pid,
// within the first quarter of the tick: the count it reads is the same.
constexpr double kMostPhase = 0.25;

// A futex word: a notifier bumps it and wakes it only when someone sleeps
// on it, so a notification nobody waits for costs an atomic increment (on
// the generation; the other words it only looks at).
struct Word {
  std::atomic<uint32_t> value{0};
  std::atomic<int> waiters{0};
};

// What a sleeper hears of. Every notification moves all: the generation
// the polls count their news by, and the word a plain poll sleeps on; all
// but the transmitter's progress move input, which a WakeBy() sleeps on;
// input and the transmitter going idle move drained, which a
// WakeByOrDrained() sleeps on. Those two move only while someone sleeps on
// them: a sleeper that registers checks the generation instead, which
// moves with everything.
struct State {
  Word all, input, drained;
  std::atomic<int> enabled{-1};  // -1: not read from the environment yet
  std::atomic<uint64_t> blocks{0};
  std::atomic<bool> manualIdles{false};
};

State& EventState() {
  static State s;
  return s;
}

uint32_t* FutexWord(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

void Wake(Word& w) { syscall(SYS_futex, FutexWord(w.value), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0); }

void Bump(Word& w, uint32_t by) {
  // Sequentially consistent with SleepWhile's count and check: either the
  // sleeper sees the new value or this sees the sleeper.
  w.value.fetch_add(by, std::memory_order_seq_cst);
  if (w.waiters.load(std::memory_order_seq_cst) > 0) Wake(w);
}

// After the generation has moved: a sleeper that registered before sees
// this move its word; one that registers after sees the generation moved.
void BumpIfSlept(Word& w) {
  if (w.waiters.load(std::memory_order_seq_cst) == 0) return;
  w.value.fetch_add(1, std::memory_order_seq_cst);
  Wake(w);
}

// Sleeps while the word is still at seen and the generation at gen (the
// values a poll read before deciding to sleep), at most until the deadline
// (steady_clock is CLOCK_MONOTONIC, the futex's absolute clock). Counts the
// sleep once the sleeper is registered and nothing has moved: from then on
// only what it sleeps on wakes it.
void SleepWhile(Word& w, uint32_t seen, uint32_t gen, steady_clock::time_point deadline) {
  const auto since = deadline.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  w.waiters.fetch_add(1, std::memory_order_seq_cst);
  const bool news = &w != &EventState().all && EventState().all.value.load(std::memory_order_seq_cst) != gen;
  if (!news) EventState().blocks.fetch_add(1, std::memory_order_relaxed);
  while (!news && w.value.load(std::memory_order_seq_cst) == seen && steady_clock::now() < deadline) {
    const long r =
        syscall(SYS_futex, FutexWord(w.value), FUTEX_WAIT_BITSET_PRIVATE, seen, &ts, nullptr, FUTEX_BITSET_MATCH_ANY);
    if (r != 0 && errno == ETIMEDOUT) break;
  }
  w.waiters.fetch_sub(1, std::memory_order_seq_cst);
}

std::atomic<void (*)()> gForegroundHook{nullptr};
thread_local bool tForeground = false;

// The state of the calling thread's run of empty polls.
struct QuietRun {
  uint32_t gen = 0;
  int polls = 0;                   // empty polls since the last news
  int notified = 0;                // empty polls since the last notification
  int allowed = kQuietPolls;       // empty polls after a notification before the run may block
  int sinceHint = kHintReach + 1;  // empty polls since the loop's last WakeBy()
  steady_clock::time_point lastPoll{};
  int64_t lastMachine = INT64_MIN;   // machine time of the last poll
  int64_t nextBoundary = INT64_MIN;  // machine time of the tick boundary the run is waiting for
};
thread_local QuietRun tRun;

// How long after a tick boundary this process wakes.
steady_clock::duration Phase() {
  static const steady_clock::duration phase = [] {
    const uint32_t mixed = static_cast<uint32_t>(getpid()) * 0x9E3779B1u;  // spreads neighbouring pids
    const double fraction = kMostPhase * static_cast<double>(mixed) / 4294967296.0;
    return std::chrono::duration_cast<steady_clock::duration>(clock::HostTickLength() * fraction);
  }();
  return phase;
}

// One empty poll; hint is the loop's deadline, if it gave one, and heed
// the word it sleeps on.
void Poll(const uint32_t* hint, Word& heed) {
  if (!IdleWaitEnabled()) return;
  State& s = EventState();
  const bool manual = clock::IsManual();
  if (manual && !s.manualIdles.load(std::memory_order_relaxed)) return;
  QuietRun& run = tRun;
  const uint32_t seen = heed.value.load(std::memory_order_seq_cst);
  const uint32_t gen = s.all.value.load(std::memory_order_seq_cst);
  const auto now = steady_clock::now();
  const int64_t machineNow = clock::MachineMicrosAt(now);
  // A tick boundary is news to the loop just as a notification is: it must
  // get a whole pass to read the new count before it may block again. (A
  // manual clock a test set back is a new count too.)
  const bool newTick = machineNow >= run.nextBoundary || machineNow < run.lastMachine;
  if (gen != run.gen) {
    // Passes already bought and not yet used are kept.
    const uint32_t news = std::min(gen - run.gen, kMostPassesBought);
    const int left = std::max(run.allowed - run.notified, kQuietPolls);
    run.allowed = left + kPollsPerPass * static_cast<int>(news > 1 ? news - 1 : 0);
    run.gen = gen;
    run.notified = 0;
    run.polls = 0;
  } else if (newTick || now - run.lastPoll > kSpinGap) {
    run.polls = 0;
  }
  if (newTick) run.nextBoundary = clock::NextTickStart(machineNow);
  run.lastPoll = now;
  run.lastMachine = machineNow;
  if (hint) run.sinceHint = 0;
  else if (run.sinceHint <= kHintReach) ++run.sinceHint;
  ++run.polls;
  if (++run.notified <= run.allowed) return;
  int64_t wakeAt = run.nextBoundary;
  const bool deadline = hint && clock::StartOfTickCount(*hint, machineNow, wakeAt);
  // A loop that gave its deadline did so after its checks: a tick boundary
  // since then holds nothing for it before the deadline. Any other loop
  // gets a whole pass to read the new count first.
  if (!deadline && run.polls <= kQuietPolls) return;
  if (!hint && run.sinceHint <= kHintReach) return;

  if (manual) {
    s.blocks.fetch_add(1, std::memory_order_relaxed);
    clock::SleepUntilMachine(wakeAt);  // moves the manual clock there
  } else {
    const auto until = clock::HostTimeAt(wakeAt) + Phase();
    SleepWhile(heed, seen, gen, deadline ? until : std::min(until, now + kMaxBlock));
  }
  run.lastPoll = steady_clock::now();
}

}  // namespace

void Notify() { Notify(1); }

void Notify(uint32_t changes) {
  if (changes == 0) return;
  State& s = EventState();
  Bump(s.all, changes);
  BumpIfSlept(s.input);
  BumpIfSlept(s.drained);
}

void NotifyOutput(bool drained) {
  State& s = EventState();
  Bump(s.all, 1);
  if (drained) BumpIfSlept(s.drained);
}

uint64_t Generation() { return EventState().all.value.load(std::memory_order_seq_cst); }

void SetIdleWaitEnabled(bool on) { EventState().enabled.store(on ? 1 : 0); }

bool IdleWaitEnabled() {
  State& s = EventState();
  int e = s.enabled.load(std::memory_order_relaxed);
  if (e < 0) {
    // Any accepted value (spin, off) turns the idle wait off.
    e = settings::Get("VIREO_IDLE") ? 0 : 1;
    s.enabled.store(e);
  }
  return e == 1;
}

uint64_t IdleBlocks() { return EventState().blocks.load(std::memory_order_relaxed); }

void IdlePoll() { Poll(nullptr, EventState().all); }

void WakeBy(uint32_t tick) { Poll(&tick, EventState().input); }

void WakeByOrDrained(uint32_t tick) { Poll(&tick, EventState().drained); }

void SetManualClockIdles(bool on) { EventState().manualIdles.store(on); }

void WaitForChange(uint64_t gen, steady_clock::time_point deadline) {
  SleepWhile(EventState().all, static_cast<uint32_t>(gen), static_cast<uint32_t>(gen), deadline);
}

void MarkForeground() { tForeground = true; }
bool IsForeground() { return tForeground; }
void SetForegroundPollHook(void (*hook)()) { gForegroundHook.store(hook, std::memory_order_release); }

void ForegroundPoll() {
  if (!tForeground) return;
  if (auto hook = gForegroundHook.load(std::memory_order_acquire)) hook();
}

}  // namespace pc::events
