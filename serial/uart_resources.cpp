/*
 * Keeps the base address, IRQ and interrupt vector of the port indexes in three parallel tables
 * that start from constant values. SetPortResources replaces single values of an entry, while
 * ApplyCom34Resources overwrites all three for index 2 or 3 from the set Com34AddressMode picks.
 * IsPs2Machine asks the BIOS and decides in the kByMachine case. The later call wins, so applying
 * the mode discards earlier custom values for COM3 and COM4.
 */
#include "serial/uart_resources.h"

#include "platform/bios/bios.h"
#include "serial/port.h"

namespace {

constexpr std::array<uint16_t, kPortIndexes> kPowerOnBase = {0x3F8,  0x2F8,  0x3E8,  0x2E8,
                                                             0x4220, 0x4228, 0x5220, 0x5228};
constexpr std::array<uint8_t, kPortIndexes> kPowerOnIrq = {4, 3, 4, 3, 3, 3, 3, 3};
// Each vector here is the IRQ plus 8: IRQ 4 gives 0x0C and IRQ 3 gives 0x0B. Nothing derives one
// from the other, so keep the two tables in step.
constexpr std::array<uint8_t, kPortIndexes> kPowerOnVector = {0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};

// What the BIOS reports: the model byte of an AT (0xFC; above it, older
// machines), and the system configuration call of int 15h.
constexpr uint8_t kAtModel = 0xFC;
constexpr uint16_t kGetConfiguration = 0xC000;  // AH = 0xC0
constexpr uint8_t kSubmodelNotPs2 = 0x80;
constexpr uint8_t kLastAtSubmodel = 3;

struct ResourceSet {
  uint16_t base;
  uint8_t irq;
  uint8_t vector;
};
// [index - 2]
constexpr ResourceSet kPs2Set[2] = {{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}};
constexpr ResourceSet kStandardSet[2] = {{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}};

}  // namespace

std::array<uint16_t, kPortIndexes> PortBaseTable = kPowerOnBase;
std::array<uint8_t, kPortIndexes> PortIrqTable = kPowerOnIrq;
std::array<uint8_t, kPortIndexes> PortVectorTable = kPowerOnVector;
uint8_t Com34AddressMode = kByMachine;

void ResetPortResources() {
  PortBaseTable = kPowerOnBase;
  PortIrqTable = kPowerOnIrq;
  PortVectorTable = kPowerOnVector;
  Com34AddressMode = kByMachine;
}

void SetPortResources(uint8_t index, uint16_t base, uint8_t irq, uint8_t vector) {
  AsyncError = 0;
  // The door passes COM number - 1 from the BBS's record, so a port number 0
  // arrives here as 255: there is no entry to change.
  if (index >= kPortIndexes) {
    AsyncError = kNoUart;
    return;
  }
  if (base != 0) PortBaseTable[index] = base;
  if (irq != 0) PortIrqTable[index] = irq;
  if (vector != 0) PortVectorTable[index] = vector;
}

void ApplyCom34Resources(uint8_t index) {
  if (index != 2 && index != 3) return;
  const ResourceSet* set;
  switch (Com34AddressMode) {
    case kAlwaysPs2: set = kPs2Set; break;
    case kAlwaysStandard: set = kStandardSet; break;
    case kByMachine: set = IsPs2Machine() ? kPs2Set : kStandardSet; break;
    default: return;
  }
  const ResourceSet& chosen = set[index - 2];
  PortBaseTable[index] = chosen.base;
  PortIrqTable[index] = chosen.irq;
  PortVectorTable[index] = chosen.vector;
}

bool IsPs2Machine() {
  if (pc::bios::ModelByte() > kAtModel) return false;
  pc::bios::Regs r;
  r.ax = kGetConfiguration;
  // Cleared first, so a call that leaves ES:BX alone counts as having no table.
  r.esbx = nullptr;
  pc::bios::Int15(r);
  if (r.esbx == nullptr || r.carry) return false;
  const uint8_t model = r.esbx[2];
  const uint8_t submodel = r.esbx[3];
  if (submodel & kSubmodelNotPs2) return false;
  // Lower model bytes pass outright, 0xFC needs a submodel above 3: 0xFC with 4 is a PS/2 type,
  // 0xFC with 3 is not.
  if (model < kAtModel) return true;
  return model == kAtModel && submodel > kLastAtSubmodel;
}
