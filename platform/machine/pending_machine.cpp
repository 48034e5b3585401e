// Placeholder until the machine lands; deleted then.
#include "platform/machine/machine.h"

namespace pc::machine {
void AttachDevice(uint16_t, uint16_t, IoDevice*) {}
void DetachDevice(IoDevice*) {}
// Every port reads as unclaimed, even after AttachDevice().
uint8_t In(uint16_t) { return 0xFF; }
void Out(uint16_t, uint8_t) {}
// No flag is kept: a nested call also gets true, which RestoreInterrupts() ignores.
bool DisableInterrupts() { return true; }
void RestoreInterrupts(bool) {}
bool InterruptsEnabled() { return true; }
InterruptHandler GetVector(uint8_t) { return nullptr; }
void SetVector(uint8_t, InterruptHandler) {}
void SetIrqLine(int, bool) {}
void Init() {}
void Shutdown() {}
// A set bit masks its input, so 0xFF reports all eight masked, for either controller.
uint8_t PicMask(int) { return 0xFF; }
uint8_t PicInService(int) { return 0; }
uint8_t PicRequests(int) { return 0; }
void ResetForTest() {}
}  // namespace pc::machine
