// The port layer's globals: the result code, the operation table with its
// not-installed defaults, the registry and the closing at program end.
#include "serial/port.h"

#include "platform/dos/dos.h"

uint16_t AsyncError = 0;
PortOperationTable PortOperations{};
PortRecord* PortRegistry[kRegistrySlots + 1] = {};

namespace {

// What every slot holds until a device layer installs itself: each reports
// that it is not installed and changes nothing else. Slot 19 has no default.
const PortOperationTable kDefaultOperations = {
    [](PortRecord*&, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t, uint16_t) {
      AsyncError = kNotInstalled;
    },
    [](PortRecord*&, uint8_t, uint16_t, uint16_t) { AsyncError = kNotInstalled; },
    [](PortRecord*&) { AsyncError = kNotInstalled; },
    [](PortRecord*, int32_t, uint8_t, uint8_t, uint8_t) { AsyncError = kNotInstalled; },
    [](PortRecord*, int32_t&, uint8_t&, uint8_t&, uint8_t&, bool) { AsyncError = kNotInstalled; },
    [](PortRecord*, bool, bool) { AsyncError = kNotInstalled; },
    [](PortRecord*, bool&, bool&) { AsyncError = kNotInstalled; },
    [](PortRecord*, uint8_t&) { AsyncError = kNotInstalled; },
    [](PortRecord*, uint8_t&, uint16_t) { AsyncError = kNotInstalled; },
    [](PortRecord*, uint8_t) { AsyncError = kNotInstalled; },
    [](PortRecord*) { AsyncError = kNotInstalled; },
    [](PortRecord*) -> bool {
      AsyncError = kNotInstalled;
      return false;
    },
    [](PortRecord*) -> bool {
      AsyncError = kNotInstalled;
      return false;
    },
    [](PortRecord*) { AsyncError = kNotInstalled; },
    [](PortRecord*, bool) { AsyncError = kNotInstalled; },
    [](PortRecord*, bool) { AsyncError = kNotInstalled; },
    [](PortRecord*, UartState&) { AsyncError = kNotInstalled; },
    [](PortRecord*, const UartState&) { AsyncError = kNotInstalled; },
    nullptr,
    [](PortRecord*) -> uint8_t {
      AsyncError = kNotInstalled;
      return 0;
    },
    [](PortRecord*) -> uint8_t {
      AsyncError = kNotInstalled;
      return 0;
    },
    [](PortRecord*, bool, uint16_t, uint16_t, uint16_t) { AsyncError = kNotInstalled; },
    [](PortRecord*) -> uint8_t {
      AsyncError = kNotInstalled;
      return 0;
    },
    [](PortRecord*, bool, uint16_t, uint16_t, uint16_t) { AsyncError = kNotInstalled; },
    [](PortRecord*) -> uint8_t {
      AsyncError = kNotInstalled;
      return 0;
    },
    [](PortRecord*, uint8_t, uint8_t, bool) { AsyncError = kNotInstalled; },
    [](PortRecord*, uint16_t&, uint16_t&, uint16_t&, uint16_t&) { AsyncError = kNotInstalled; },
    [](PortRecord*, bool, bool) { AsyncError = kNotInstalled; },
    [](uint8_t, uint16_t, uint8_t, uint8_t) { AsyncError = kNotInstalled; },
};

}  // namespace

void DefaultErrorProc(void*, uint16_t&) {}
bool DefaultAbortFunc() { return false; }

void ClosePortsAtEnd() {
  for (int slot = 1; slot <= kRegistrySlots; ++slot) {
    // The slot itself is the handle, so closing leaves it null.
    if (PortRegistry[slot] != nullptr) PortRegistry[slot]->CloseProc(PortRegistry[slot]);
  }
}

void InitPortLayer() {
  AsyncError = 0;
  PortOperations = kDefaultOperations;
  for (PortRecord*& slot : PortRegistry) slot = nullptr;
  // Registered first, so it runs after every handler registered later; any
  // of those may still use an open port on the way out.
  pc::dos::AddExitProc(ClosePortsAtEnd);
}

void ReportError(PortRecord* p, uint16_t code) {
  AsyncError = code;
  if (p == nullptr) return;
  if (p->ErrorProc != DefaultErrorProc && p->ErrorProc != nullptr) {
    uint16_t passed = code;  // the hook may change its copy; it is not read back
    p->ErrorProc(p->ErrorData, passed);
  }
  if (p->ErrorModulo) AsyncError = AsyncError % kReportedByPort;
}
