// A lock for state that is only ever held for a few steps: a device's
// registers, the interrupt controllers. Taking it while it is free costs
// one atomic exchange and giving it back one store, where a mutex costs a
// second atomic operation and two calls; on the hot path of a UART that
// sends with no pacing it is taken ten times a character. A thread that
// finds it taken watches it a moment and then yields its core, so that a
// holder the host has preempted gets to finish. Nothing may wait for
// anything else while holding it; a condition variable waits on it through
// std::condition_variable_any.
#pragma once

#include <atomic>
#include <thread>

namespace pc::machine {

// One step of watching a value another core is about to change.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

class ShortLock {
 public:
  void lock() {
    if (!held_.exchange(true, std::memory_order_acquire)) return;
    LockContended();
  }
  bool try_lock() { return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire); }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  void LockContended();
  std::atomic<bool> held_{false};
};

}  // namespace pc::machine
