// Blocks on the DOS heap and the range test the library checks sizes with.
#include "platform/dos/dos.h"
#include "serial/port.h"

bool AllocBlock(void*& p, uint16_t size) {
  p = pc::dos::HeapAlloc(size);
  return p != nullptr;
}

void FreeBlock(void*& p, uint16_t size) {
  if (p != nullptr) pc::dos::HeapFree(p, size);
  p = nullptr;
}

bool InRange(uint16_t value, uint16_t low, uint16_t high) { return low <= value && value <= high; }
