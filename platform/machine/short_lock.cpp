#include "platform/machine/short_lock.h"

#include <thread>

namespace pc::machine {
namespace {

// About a microsecond of watching: longer than any holder keeps it when it
// is running.
constexpr int kSpins = 256;

}  // namespace

void ShortLock::LockContended() {
  for (;;) {
    for (int i = 0; i < kSpins && held_.load(std::memory_order_relaxed); ++i) CpuRelax();
    if (!held_.exchange(true, std::memory_order_acquire)) return;
    // The holder is not running: let it.
    std::this_thread::yield();
  }
}

}  // namespace pc::machine
