// What the interrupt-flag tests share: one counter that the foreground,
// inside critical sections, and the handlers both bump with an unprotected
// read-modify-write, slow enough for the other side to slip in between; and
// a handler for a UART in loopback, whose every run sends the byte that
// raises the next interrupt.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/machine/machine.h"

namespace uart_test {

inline std::atomic<uint64_t> gSharedCounter{0};

// Increments in two separate steps, with room between them for the other
// side to slip in.
inline void SlowIncrement() {
  static volatile int sink [[maybe_unused]];
  const uint64_t v = gSharedCounter.load(std::memory_order_relaxed);
  for (int i = 0; i < 20; ++i) sink = i;
  gSharedCounter.store(v + 1, std::memory_order_relaxed);
}

// Serves the UART at *base: takes what it received, bumps the counter and
// *runs, and sends one byte, which comes back and raises the next interrupt.
template <const uint16_t* base, std::atomic<uint64_t>* runs>
void LoopbackHandler() {
  using pc::machine::In;
  using pc::machine::Out;
  for (;;) {
    const uint8_t iir = In(*base + 2);
    if (iir & 1) break;
    if ((iir & 0x0E) == 0x04) In(*base);
  }
  SlowIncrement();
  runs->fetch_add(1);
  Out(*base, 0x55);
  Out(0x20, 0x20);
}

}  // namespace uart_test
