// Saving a UART's configuration as found and writing it back.
#include "platform/machine/machine.h"
#include "serial/uart_driver.h"
#include "serial/uart_probe.h"
#include "serial/uart_registers.h"
#include "serial/uart_resources.h"

using pc::machine::In;
using pc::machine::Out;

void ReadUartState(uint16_t base, UartState& state) {
  state.Ier = In(base + kIer);
  state.Mcr = In(base + kMcr);
  state.Lcr = In(base + kLcr);
  {
    // With DLAB set, offsets 0 and 1 are the divisor; the handler must not
    // read the receive buffer in between.
    pc::machine::CriticalSection cs;
    Out(base + kLcr, state.Lcr | kLcrDlab);
    state.DivisorLow = In(base + kDll);
    state.DivisorHigh = In(base + kDlm);
    Out(base + kLcr, state.Lcr);
  }
  // Zero also stands for a UART without a working FIFO; its FIFO bits differ from kIirFifoWorking,
  // so WriteUartState would switch the FIFO off.
  state.FifoState = ClassifyUart(base, false) == kUart16550A ? In(base + kIir) : 0;
  state.Vector = nullptr;
  for (int i = 0; i < kPortIndexes; ++i) {
    if (PortBaseTable[i] == base) {
      state.Vector = pc::machine::GetVector(PortVectorTable[i]);
      break;
    }
  }
}

void WriteUartState(uint16_t base, const UartState& state) {
  Out(base + kIer, state.Ier);
  Out(base + kMcr, state.Mcr);
  {
    pc::machine::CriticalSection cs;
    Out(base + kLcr, state.Lcr | kLcrDlab);
    Out(base + kDll, state.DivisorLow);
    Out(base + kDlm, state.DivisorHigh);
    Out(base + kLcr, state.Lcr);
  }
  if (ClassifyUart(base, false) == kUart16550A) {
    if ((state.FifoState & kIirFifoBits) == kIirFifoWorking) {
      // The IIR tells that the FIFO was on but not its trigger level, so a fixed level of 8 is set
      // whatever it was before.
      SetFifo(base, true, 8);
    } else {
      SetFifo(base, false, 0);
    }
  }
  for (int i = 0; i < kPortIndexes; ++i) {
    if (PortBaseTable[i] == base) pc::machine::SetVector(PortVectorTable[i], state.Vector);
  }
}

void SaveUartState(PortRecord* p, UartState& state) { ReadUartState(p->Base, state); }

void RestoreUartState(PortRecord* p, const UartState& state) {
  WriteUartState(p->Base, state);
  // On an 8250 these reads also acknowledge: LSR drops the error bits, MSR the change bits, RBR a
  // waiting byte and IIR a pending transmit interrupt. The two shadows therefore take their values
  // from the same read that clears the register.
  p->LsrShadow = In(p->Base + kLsr);
  p->MsrShadow = In(p->Base + kMsr);
  In(p->Base + kRbr);
  In(p->Base + kIir);
}
