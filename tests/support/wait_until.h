// Waiting with a deadline for what another thread or process brings about
// (an interrupt handler, a UART's worker, a door program): the one way the
// tests, the benchmarks and the soak poll for an effect.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

using namespace std::chrono_literals;

// How long any one expected effect may take before a test gives up on it. A
// generous bound: it only matters when something is broken, and a loaded
// machine (a parallel build, stress-ng beside the suite) must not trip it.
inline constexpr std::chrono::milliseconds kPatience = 20s;

// Polls cond until it holds; false when the limit passes first. The last
// look begins after the limit has passed, so an effect that came while the
// poller slept is not missed. The looks come quickly at first (a UART byte
// takes microseconds) and then every 2 ms, which costs no core however long
// the wait.
inline bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::microseconds interval = 50us;
  for (;;) {
    const bool late = std::chrono::steady_clock::now() >= deadline;  // read before the look
    if (cond()) return true;
    if (late) return false;
    std::this_thread::sleep_for(interval);
    interval = std::min<std::chrono::microseconds>(interval * 2, 2ms);
  }
}

}  // namespace test_support
