#include "platform/machine/short_lock.h"

#include <thread>

namespace pc::machine {
namespace {

// About a microsecond of watching: longer than any holder keeps it when it
// is running.
constexpr int kSpins = 256;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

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
