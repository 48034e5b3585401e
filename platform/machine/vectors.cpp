// The interrupt vector table. Every entry starts at the BIOS's handler for
// unexpected interrupts.
#include "platform/machine/vectors.h"

#include <array>
#include <atomic>

#include "platform/machine/machine.h"

namespace pc::machine {
namespace {

struct VectorTable {
  VectorTable() {
    for (auto& v : entries) v.store(&UnexpectedInterrupt);
  }
  std::array<std::atomic<InterruptHandler>, 256> entries;
};

std::array<std::atomic<InterruptHandler>, 256>& Table() {
  static VectorTable table;
  return table.entries;
}

}  // namespace

// The interrupt thread ends such an interrupt at the controllers itself, as
// the BIOS's handler does; this body has nothing to do.
void UnexpectedInterrupt() {}

InterruptHandler GetVector(uint8_t number) { return Table()[number].load(std::memory_order_acquire); }

void SetVector(uint8_t number, InterruptHandler handler) { Table()[number].store(handler, std::memory_order_release); }

void ResetVectors() {
  for (auto& v : Table()) v.store(&UnexpectedInterrupt);
}

}  // namespace pc::machine
