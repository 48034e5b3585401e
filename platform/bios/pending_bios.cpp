// Placeholder until the BIOS services land; deleted then.
#include "platform/bios/bios.h"

namespace pc::bios {
void Int10(Regs& r) { if (r.ah() == 0x0F) r.ax = 0x5003; }
void Int15(Regs& r) { r.carry = true; }
uint8_t ModelByte() { return 0xFC; }
void Init() {}
}  // namespace pc::bios
