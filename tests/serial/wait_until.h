// Waiting with a deadline for what another thread (an interrupt handler, a
// UART's worker) brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace serial_test {

// Polls until the condition holds; false when the deadline passes first.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace serial_test
