#include "platform/clock/events.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/clock/clock.h"

namespace pc::events {
namespace {

using std::chrono::steady_clock;

// After something happened the foreground may spin this long before it is
// made to block, so that its answer to the event (an echo, a redraw) is
// never delayed.
constexpr auto kSpinGrace = std::chrono::microseconds(300);
// Empty polls further apart than this are not a spinning loop.
constexpr auto kSpinGap = std::chrono::microseconds(2000);
// Longest single block; the caller polls again and blocks again.
constexpr auto kMaxBlock = std::chrono::milliseconds(20);

struct State {
  std::atomic<uint64_t> generation{0};
  std::atomic<int> waiters{0};
  std::mutex m;
  std::condition_variable cv;
  std::atomic<int> enabled{-1};  // -1: not read from the environment yet
};

State& S() {
  static State s;
  return s;
}

std::atomic<void (*)()> gForegroundHook{nullptr};
thread_local bool tlsForeground = false;

thread_local uint64_t tlsLastGen = ~0ull;
thread_local steady_clock::time_point tlsLastPoll{};
thread_local steady_clock::time_point tlsStreakStart{};

}  // namespace

void Notify() {
  State& s = S();
  s.generation.fetch_add(1, std::memory_order_acq_rel);
  if (s.waiters.load(std::memory_order_acquire) > 0) {
    std::lock_guard<std::mutex> g(s.m);
    s.cv.notify_all();
  }
}

uint64_t Generation() { return S().generation.load(std::memory_order_acquire); }

void SetIdleWaitEnabled(bool on) { S().enabled.store(on ? 1 : 0); }

bool IdleWaitEnabled() {
  State& s = S();
  int e = s.enabled.load();
  if (e < 0) {
    const char* v = std::getenv("VIREO_IDLE");
    e = (v && (std::strcmp(v, "spin") == 0 || std::strcmp(v, "off") == 0)) ? 0 : 1;
    s.enabled.store(e);
  }
  return e == 1;
}

void IdlePoll() {
  State& s = S();
  uint64_t gen = s.generation.load(std::memory_order_acquire);
  auto now = steady_clock::now();
  if (gen != tlsLastGen || now - tlsLastPoll > kSpinGap) tlsStreakStart = now;
  tlsLastGen = gen;
  tlsLastPoll = now;
  if (now - tlsStreakStart < kSpinGrace || !IdleWaitEnabled() || clock::IsManual()) return;

  auto deadline = std::min(clock::NextTickBoundary(), now + kMaxBlock);
  s.waiters.fetch_add(1, std::memory_order_acq_rel);
  {
    std::unique_lock<std::mutex> lk(s.m);
    s.cv.wait_until(lk, deadline, [&] { return s.generation.load(std::memory_order_acquire) != gen; });
  }
  s.waiters.fetch_sub(1, std::memory_order_acq_rel);
  tlsLastPoll = steady_clock::now();
}

void WaitForChange(uint64_t gen, steady_clock::time_point deadline) {
  State& s = S();
  s.waiters.fetch_add(1, std::memory_order_acq_rel);
  {
    std::unique_lock<std::mutex> lk(s.m);
    s.cv.wait_until(lk, deadline, [&] { return s.generation.load(std::memory_order_acquire) != gen; });
  }
  s.waiters.fetch_sub(1, std::memory_order_acq_rel);
}

void MarkForeground() { tlsForeground = true; }
bool IsForeground() { return tlsForeground; }
void SetForegroundPollHook(void (*hook)()) { gForegroundHook.store(hook, std::memory_order_release); }

void ForegroundPoll() {
  if (!tlsForeground) return;
  if (auto hook = gForegroundHook.load(std::memory_order_acquire)) hook();
}

}  // namespace pc::events
