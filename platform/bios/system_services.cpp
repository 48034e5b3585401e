// The machine's identity: the model byte at the top of the ROM and the
// interrupt 15h configuration call. The AT is the 1984 BIOS, which
// predates the call; the PS/2 is a model 80.
#include <atomic>
#include <cstring>

#include "platform/bios/bios.h"
#include "platform/bios/state.h"

namespace pc::bios {
namespace {

std::atomic<Machine> gMachine{Machine::kAt};

constexpr uint8_t kModelAt = 0xFC;
constexpr uint8_t kModelPs2 = 0xF8;
constexpr uint8_t kUnsupported = 0x86;  // AH after a function the BIOS lacks

// Feature byte 1: DMA channel 3 used by the disk BIOS, second interrupt
// controller, real-time clock, keyboard intercept, extended BIOS data area,
// Micro Channel.
constexpr uint8_t kPs2Features = 0xF6;

// Length word (bytes that follow), model, submodel, BIOS revision, feature
// bytes 1 to 5.
constexpr uint8_t kPs2ConfigTable[10] = {8, 0, kModelPs2, 0x00, 0x00, kPs2Features, 0, 0, 0, 0};

void Unsupported(Regs& r) {
  r.ax = static_cast<uint16_t>(kUnsupported << 8 | (r.ax & 0xFF));
  r.carry = true;
}

}  // namespace

Machine CurrentMachine() { return gMachine; }

void SelectMachine(Machine m) { gMachine = m; }
void SetMachineForTest(Machine m) { SelectMachine(m); }

bool ParseMachine(const char* text, Machine& m) {
  if (std::strcmp(text, "at") == 0) {
    m = Machine::kAt;
    return true;
  }
  if (std::strcmp(text, "ps2") == 0) {
    m = Machine::kPs2;
    return true;
  }
  return false;
}

uint8_t ModelByte() { return gMachine == Machine::kPs2 ? kModelPs2 : kModelAt; }

void Int15(Regs& r) {
  if (r.ah() == 0xC0 && gMachine == Machine::kPs2) {
    r.esbx = kPs2ConfigTable;
    r.ax &= 0x00FF;
    r.carry = false;
    return;
  }
  Unsupported(r);
}

}  // namespace pc::bios
