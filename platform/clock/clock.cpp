/*
 * Derives machine time from the host's steady clock: host time elapsed since a fixed epoch, scaled
 * by a rate and added to a starting time of day. Tick counts and tick boundaries are computed from
 * that microsecond value, and the inverse mapping gives the host deadlines that waits sleep on. A
 * manual mode substitutes a stored value that moves only through explicit calls and sleeps. Manual
 * moves notify the events module, so polling loops see them as news.
 */
#include "platform/clock/clock.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/clock/events.h"
#include "platform/settings/settings.h"

namespace pc::clock {
namespace {

using std::chrono::steady_clock;

constexpr int64_t kMicrosPerDay = 86400LL * 1000000LL;

// The epoch, start and rate are plain fields because they are written only inside the call_once;
// run Init() before reading them. The manual fields change later and are therefore atomic.
struct ClockState {
  std::once_flag once;
  HostTime epoch;           // host time at power-on
  int64_t startMicros = 0;  // machine time at power-on
  double rate = 1.0;
  std::atomic<bool> manual{false};
  std::atomic<int64_t> manualMicros{0};
};

ClockState& MachineClock() {
  static ClockState s;
  return s;
}

int64_t LocalMicrosSinceMidnight() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t t = ts.tv_sec;
  struct tm lt;
  localtime_r(&t, &lt);
  int64_t secs = lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;
  return secs * 1000000LL + ts.tv_nsec / 1000;
}

// The BIOS counts kTicksPerDay ticks and then starts again at midnight; a
// real day holds about 2.3 timer periods more than that. Ticks are spread so
// that each day holds exactly kTicksPerDay of them (1.4 ppm longer than a
// timer period), so the count rises steadily all day and wraps once, at
// midnight.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Flooring keeps negative times in range: -1 becomes the last microsecond of the previous day and
// gives tick 1573039.
uint32_t TicksOf(int64_t machineMicros) {
  int64_t day = machineMicros - FloorDiv(machineMicros, kMicrosPerDay) * kMicrosPerDay;
  return static_cast<uint32_t>(static_cast<__int128>(day) * kTicksPerDay / kMicrosPerDay);
}

// Ticks counted from power-on day's midnight, across days.
int64_t AbsoluteTick(int64_t machineMicros) {
  return FloorDiv(machineMicros, kMicrosPerDay) * kTicksPerDay + TicksOf(machineMicros);
}

// First machine microsecond of absolute tick n.
int64_t MicrosOfTick(int64_t n) {
  int64_t day = FloorDiv(n, kTicksPerDay);
  int64_t t = n - day * kTicksPerDay;
  __int128 us = static_cast<__int128>(t) * kMicrosPerDay;
  // Rounds up so that TicksOf() of the result is n again: tick 1 begins at 54925.49, so 54926 is
  // returned, while 54925 still counts as tick 0.
  return day * kMicrosPerDay + static_cast<int64_t>((us + kTicksPerDay - 1) / kTicksPerDay);
}

}  // namespace

int ParseTimeOfDay(const char* text) { return text ? settings::TimeOfDaySeconds(text) : -1; }

void Init() {
  ClockState& s = MachineClock();
  std::call_once(s.once, [&s] {
    s.epoch = steady_clock::now();
    s.rate = 1.0;
    if (const char* r = settings::Get("VIREO_CLOCK_RATE")) s.rate = settings::PositiveFactor(r);
    int start = ParseTimeOfDay(settings::Get("VIREO_CLOCK_START"));
    // A missing or malformed start time arrives here as -1 and falls back to the host's local time
    // of day.
    s.startMicros = start >= 0 ? static_cast<int64_t>(start) * 1000000LL : LocalMicrosSinceMidnight();
  });
}

double Rate() {
  Init();
  return MachineClock().rate;
}

int64_t MachineMicros() { return MachineMicrosAt(steady_clock::now()); }

int64_t MachineMicrosAt(HostTime hostNow) {
  Init();
  ClockState& s = MachineClock();
  // The acquire pairs with the release in UseManualClock(), so a reader that sees the mode on also
  // sees its starting time.
  if (s.manual.load(std::memory_order_acquire)) return s.manualMicros.load(std::memory_order_acquire);
  auto host = std::chrono::duration<double, std::micro>(hostNow - s.epoch).count();
  return s.startMicros + static_cast<int64_t>(host * s.rate);
}

uint32_t BiosTicks() {
  events::ForegroundPoll();
  static thread_local uint32_t lastSeen = 0xFFFFFFFFu;
  uint32_t t = TicksOf(MachineMicros());
  // A repeated count is an empty poll and may block. The count returned was read before that, so
  // the caller sees a new tick on its next call.
  if (t == lastSeen) events::IdlePoll();
  lastSeen = t;
  return t;
}

HostTime HostTimeAt(int64_t machineMicros) {
  Init();
  ClockState& s = MachineClock();
  if (s.manual.load()) return steady_clock::now();
  double hostMicros = static_cast<double>(machineMicros - s.startMicros) / s.rate;
  if (hostMicros < 0) hostMicros = 0;
  // The extra microsecond makes up for truncation: at rate 3, 100 machine microseconds are 33.3
  // host ones; waking at 33 would read 99, at 34 it reads 102.
  return s.epoch + std::chrono::microseconds(static_cast<int64_t>(hostMicros) + 1);
}

HostTime NextTickBoundary() { return HostTimeAt(NextTickStart(MachineMicros())); }

int64_t NextTickStart(int64_t now) { return MicrosOfTick(AbsoluteTick(now) + 1); }

bool StartOfTickCount(uint32_t tick, int64_t now, int64_t& start) {
  const int64_t current = AbsoluteTick(now);
  const int64_t count = FloorDiv(current, kTicksPerDay) * kTicksPerDay;  // the count's midnight
  int64_t ahead = static_cast<int64_t>(tick % kTicksPerDay) - (current - count);
  // A count below the current one is taken as tomorrow's: from 1573000, tick 10 is 50 ahead. On
  // false, start stays unwritten, and the idle poll relies on that to keep its tick boundary.
  if (ahead < 0) ahead += kTicksPerDay;
  if (ahead == 0 || ahead > kTicksPerDay / 2) return false;
  start = MicrosOfTick(current + ahead);
  return true;
}

std::chrono::nanoseconds HostTickLength() {
  Init();
  return std::chrono::nanoseconds(static_cast<int64_t>(kMicrosPerDay * 1000.0 / kTicksPerDay / MachineClock().rate));
}

void SleepUntilMachine(int64_t machineMicros) {
  ClockState& s = MachineClock();
  if (s.manual.load()) {
    events::ForegroundPoll();
    int64_t cur = s.manualMicros.load();
    // Moves the clock forward only; a failed exchange reloads cur, so a concurrent advance past
    // the target is kept.
    while (cur < machineMicros && !s.manualMicros.compare_exchange_weak(cur, machineMicros)) {
    }
    events::Notify();
    return;
  }
  if (!events::IsForeground()) {
    std::this_thread::sleep_until(HostTimeAt(machineMicros));
    return;
  }
  // The foreground's waits stay answerable: a stop request reaches it within
  // the wait instead of after it.
  for (;;) {
    // Read before the poll, so a notification arriving in between makes the wait return at once
    // instead of being missed.
    uint64_t gen = events::Generation();
    events::ForegroundPoll();
    HostTime deadline = HostTimeAt(machineMicros);
    if (steady_clock::now() >= deadline) return;
    events::WaitForChange(gen, deadline);
  }
}

void DelayMs(uint32_t ms) { SleepUntilMachine(MachineMicros() + static_cast<int64_t>(ms) * 1000); }

void UseManualClock(uint32_t startTicks) {
  Init();
  MachineClock().manualMicros.store(MicrosOfTick(startTicks));
  MachineClock().manual.store(true, std::memory_order_release);
}

void UseRealClock() { MachineClock().manual.store(false, std::memory_order_release); }

bool IsManual() { return MachineClock().manual.load(); }

void AdvanceMicros(int64_t us) {
  MachineClock().manualMicros.fetch_add(us);
  events::Notify();
}

void AdvanceTicks(int64_t ticks) {
  // Lands on the first microsecond of the target tick, dropping any part of a tick already
  // elapsed.
  MachineClock().manualMicros.store(MicrosOfTick(AbsoluteTick(MachineClock().manualMicros.load()) + ticks));
  events::Notify();
}

void SetTicks(uint32_t ticks) {
  int64_t now = MachineClock().manualMicros.load();
  int64_t day = FloorDiv(now, kMicrosPerDay);
  // Keeps the current day, so a lower count moves the clock back rather than on to tomorrow.
  MachineClock().manualMicros.store(day * kMicrosPerDay + MicrosOfTick(ticks));
  events::Notify();
}

}  // namespace pc::clock
