// Opening and closing a port, and switching its interrupts on and off.
#include <new>

#include "platform/machine/machine.h"
#include "serial/flow_control.h"
#include "serial/interrupt_service.h"
#include "serial/uart_driver.h"
#include "serial/uart_probe.h"
#include "serial/uart_registers.h"
#include "serial/uart_resources.h"

using pc::machine::In;
using pc::machine::Out;

namespace {

constexpr uint16_t kMinBuffer = 10;
constexpr uint16_t kMaxBuffer = 65521;
constexpr uint8_t kHighestIrq = 15;

static_assert(sizeof(PortRecord) <= 0xFFFF, "a port record must fit one heap block");
static_assert(alignof(PortRecord) <= 8, "the DOS heap hands out blocks on 8-byte boundaries");

// Everything OpenPort obtained before it could fail.
struct Pieces {
  // The pieces start out null, so a release after a partly failed run of allocations can tell what
  // was never obtained.
  void* record = nullptr;
  void* in = nullptr;
  void* out = nullptr;
  uint16_t inSize = 0;
  uint16_t outSize = 0;
};

void Release(Pieces& got) {
  FreeBlock(got.in, got.inSize);
  FreeBlock(got.out, got.outSize);
  FreeBlock(got.record, sizeof(PortRecord));
}

// Undoes a constructed record. Pointers and sizes are copied out first, because the destructor
// ends the fields' life and FreeBlock needs the size each block was asked for.
void Destroy(PortRecord* r) {
  Pieces got;
  got.in = r->InBuf;
  got.out = r->OutBuf;
  got.inSize = r->InSize;
  got.outSize = r->OutSize;
  r->~PortRecord();
  got.record = r;
  Release(got);
}

// The mask port and bit of an IRQ on its controller.
struct IrqMask {
  uint16_t port;
  uint8_t bit;
};

// IRQ 4 gives the first controller's mask port and bit 0x10; IRQ 11 gives the second's and 1 << 3
// = 0x08. Callers keep irq within 0 to 15, since a larger one would shift the bit out of the byte.
IrqMask MaskOf(uint8_t irq) {
  if (irq < 8) return {kPic1Mask, static_cast<uint8_t>(1u << irq)};
  return {kPic2Mask, static_cast<uint8_t>(1u << (irq - 8))};
}

// Reading is what clears these conditions on the UART: line errors, modem changes, a waiting
// character and a pending transmit interrupt. The values are dropped, so a character not yet
// fetched is lost.
void DiscardPendingConditions(uint16_t base) {
  In(base + kLsr);
  In(base + kMsr);
  In(base + kRbr);
  In(base + kIir);
}

// Entry k serves registry slot k, so a port needs registry slot and
// interrupt slot of the same number.
uint8_t TakeSlot(PortRecord* r) {
  // The first free registry slot decides: with 1 and 2 taken the port gets 3. If that slot has no
  // free interrupt entry the result is 0, and no later slot is tried.
  for (int slot = 1; slot <= kRegistrySlots; ++slot) {
    if (PortRegistry[slot] != nullptr) continue;
    if (slot > kInterruptSlots || UartDriver.InterruptSlotTaken[slot]) return 0;
    UartDriver.InterruptSlotTaken[slot] = true;
    PortRegistry[slot] = r;
    return static_cast<uint8_t>(slot);
  }
  return 0;
}

// Must run before Destroy, as it reads both slot numbers from the record.
void GiveBackSlot(PortRecord* r) {
  if (r->InterruptSlotNo >= 1 && r->InterruptSlotNo <= kInterruptSlots)
    UartDriver.InterruptSlotTaken[r->InterruptSlotNo] = false;
  if (r->RegistryIndex >= 1 && r->RegistryIndex <= kRegistrySlots) PortRegistry[r->RegistryIndex] = nullptr;
}

// What a new port's record takes from the port: the rest are its fields'
// initial values.
void InitialiseRecord(PortRecord* r, const Pieces& got, uint8_t index) {
  r->InBuf = static_cast<uint8_t*>(got.in);
  r->OutBuf = static_cast<uint8_t*>(got.out);
  r->InSize = got.inSize;
  r->OutSize = got.outSize;
  r->InHead = r->InTail = r->InBuf;
  // One past the last byte: a size of 10 puts it at InBuf + 10.
  r->InEnd = r->InBuf + got.inSize;
  r->OutHead = r->OutTail = r->OutBuf;
  r->OutEnd = r->OutBuf + got.outSize;
  r->Base = PortBaseTable[index];
  r->Vector = PortVectorTable[index];
  r->PortIndex = index;
  r->CloseProc = ClosePort;
}

}  // namespace

void OpenPort(PortRecord*& p, uint8_t index, uint16_t inSize, uint16_t outSize) {
  AsyncError = 0;
  p = nullptr;
  if (!InRange(inSize, kMinBuffer, kMaxBuffer) || !InRange(outSize, kMinBuffer, kMaxBuffer)) {
    AsyncError = kOutOfRange;
    return;
  }

  Pieces got;
  got.inSize = inSize;
  got.outSize = outSize;
  if (!AllocBlock(got.record, sizeof(PortRecord)) || !AllocBlock(got.in, inSize) || !AllocBlock(got.out, outSize)) {
    AsyncError = kNoMemory;
    Release(got);
    return;
  }

  ApplyCom34Resources(index);
  // Index and IRQ come from outside (the BBS's record): a value the tables
  // cannot hold or the controllers cannot serve is no UART for us.
  if (index >= kPortIndexes || PortIrqTable[index] > kHighestIrq) {
    // No record has been constructed yet, so the raw blocks go back through Release; from the
    // construction on, failures use Destroy.
    AsyncError = kNoUart;
    Release(got);
    return;
  }

  PortRecord* r = new (got.record) PortRecord();
  InitialiseRecord(r, got, index);

  if (!UartPresent(r->Base)) {
    AsyncError = kNoUart;
    Destroy(r);
    return;
  }
  // Taken before the classification and the set-up change any register, so that ClosePort can put
  // back what was there before the open.
  ReadUartState(r->Base, r->SavedState);

  const uint8_t slot = TakeSlot(r);
  if (slot == 0) {
    AsyncError = kNoPortSlot;
    Destroy(r);
    return;
  }
  r->RegistryIndex = slot;
  r->InterruptSlotNo = slot;

  r->Is8250B = ClassifyUart(r->Base, false) == kUart8250B;
  int32_t baud;
  uint8_t parity, dataBits, stopBits;
  GetLineParams(r, baud, parity, dataBits, stopBits, true);
  // SetLineParams writes this shadow to the LCR right after the divisor; 0 has DLAB clear and so
  // closes the divisor latch again.
  r->LcrShadow = 0;
  bool dtr, rts;
  // Loads McrShadow from the hardware. DeactivatePort below writes that shadow back, so DTR and
  // RTS keep their present levels.
  GetModemControl(r, dtr, rts);

  // DeactivatePort masks the line named in the record, so the IRQ must be stored before that call.
  r->Irq = PortIrqTable[index];
  DeactivatePort(r, false);
  ActivatePort(r, true);
  p = r;
}

void OpenPortConfigured(PortRecord*& p, uint8_t index, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                        uint16_t inSize, uint16_t outSize, uint16_t options) {
  OpenPort(p, index, inSize, outSize);
  if (AsyncError != 0) return;
  SetLineParams(p, baud, parity, dataBits, stopBits);
  // A baud of 50, for instance, is refused, and the whole open is undone. The error code is kept
  // aside because the clean-up calls may change AsyncError.
  if (AsyncError != 0) {
    const uint16_t failure = AsyncError;
    DeactivatePort(p, true);
    GiveBackSlot(p);
    Destroy(p);
    p = nullptr;
    AsyncError = failure;
    return;
  }
  {
    pc::machine::CriticalSection cs;
    // ActivatePort has set the second-controller bit from the IRQ; the caller's options must not
    // overwrite it.
    p->Options = (options & ~kOptSecondPic) | (p->Options & kOptSecondPic);
  }
  const bool raise = (p->Options & kOptRaiseModemLines) != 0;
  SetModemControl(p, raise, raise);
}

void ClosePort(PortRecord*& p) {
  AsyncError = 0;
  if (p == nullptr) return;
  PortRecord* r = p;
  const uint16_t base = r->Base;
  DeactivatePort(r, false);
  if (r->Options & kOptRestoreState) {
    WriteUartState(base, r->SavedState);
  } else {
    pc::machine::SetVector(r->Vector, r->SavedState.Vector);
    r->McrShadow &= static_cast<uint8_t>(~kMcrOut2);
    Out(base + kMcr, r->McrShadow);
  }
  // Comes after both branches so that it has the last word on the MCR: 0 drops DTR and RTS
  // whatever was restored.
  if (r->Options & kOptDropModemLines) Out(base + kMcr, 0);
  DiscardPendingConditions(base);

  // The handle may be the registry slot itself (closing at program end).
  p = nullptr;
  GiveBackSlot(r);
  Destroy(r);
}

void ActivatePort(PortRecord* r, bool installVector) {
  const uint8_t irq = PortIrqTable[r->PortIndex];
  if (irq > kHighestIrq) {
    ReportError(r, kReportedByPort + kNoUart);
    return;
  }
  const uint16_t base = r->Base;
  pc::machine::CriticalSection cs;
  r->IerShadow = kIerNoTransmit;
  Out(base + kIer, kIerOff);
  Out(base + kIer, kIerNoTransmit);
  // These reads empty the UART of old conditions before its line is unmasked, and give the shadows
  // their first values.
  r->LsrShadow = In(base + kLsr);
  r->MsrShadow = In(base + kMsr);
  In(base + kRbr);
  In(base + kIir);

  r->Irq = irq;
  if (irq < 8) {
    r->Options &= static_cast<uint16_t>(~kOptSecondPic);
  } else {
    r->Options |= kOptSecondPic;
  }
  if (installVector) pc::machine::SetVector(r->Vector, InterruptEntries[r->InterruptSlotNo]);
  const IrqMask mask = MaskOf(irq);
  Out(mask.port, In(mask.port) & static_cast<uint8_t>(~mask.bit));
  // The second controller reaches the processor through IRQ 2 of the first, so that input has to
  // be open too.
  if (irq >= 8) Out(kPic1Mask, In(kPic1Mask) & static_cast<uint8_t>(~kCascadeBit));

  // On a PC, OUT2 gates the UART's interrupt onto the bus. It is raised once vector and mask are
  // in place.
  r->McrShadow = In(base + kMcr) | kMcrOut2;
  Out(base + kMcr, r->McrShadow);
  // Matches the IER value written above, which leaves the transmit interrupt off.
  r->TxIdle = true;
  r->TxInterruptOn = false;
}

// With restoreVector false the vector stays as it is: OpenPort is about to install its own, and
// ClosePort puts the old one back itself.
void DeactivatePort(PortRecord* r, bool restoreVector) {
  const uint16_t base = r->Base;
  pc::machine::CriticalSection cs;
  r->McrShadow &= static_cast<uint8_t>(~kMcrOut2);
  Out(base + kMcr, r->McrShadow);
  Out(base + kIer, kIerOff);
  DiscardPendingConditions(base);
  // The cascade input stays open: another port may still need it.
  const IrqMask mask = MaskOf(r->Irq);
  Out(mask.port, In(mask.port) | mask.bit);
  if (restoreVector) pc::machine::SetVector(r->Vector, r->SavedState.Vector);
}
