// The UART interrupt handler and the transmitter it shares with the
// foreground. Everything here runs with interrupts disabled.
#include "serial/interrupt_service.h"

#include "serial/flow_control.h"
#include "serial/uart_registers.h"

using pc::machine::In;
using pc::machine::Out;

namespace {

void ReceiveSteps(PortRecord* r, uint8_t iir) {
  const uint16_t base = r->Base;
  const bool fifo = (iir & kIirFifoBits) != 0;
  for (;;) {
    const uint8_t ch = In(base + kRbr);
    bool flowChar = false;
    if (r->SwFlowOptions & kSwTransmitSide) {
      if (ch == r->XoffChar) {
        r->XoffReceived = true;
        flowChar = true;
      } else if (ch == r->XonChar) {
        r->XoffReceived = false;
        if (r->OutCount != 0) KickTransmitter(r);
        flowChar = true;
      }
    }
    if (!flowChar) {
      // Thresholds compare the count before this character is stored.
      const uint16_t waiting = r->InCount;
      if ((r->SwFlowOptions & kSwReceiveSide) && waiting >= r->SwStopAt && !r->XoffSent) {
        r->XoffSent = true;
        SendImmediate(r, r->XoffChar);
      }
      if (r->HwRxLines != 0 && waiting >= r->HwStopAt && !r->HwRxHeld) {
        r->McrShadow ^= r->HwRxLines;
        r->HwRxHeld = true;
        Out(base + kMcr, r->McrShadow);
      }
      if (waiting < r->InSize) {
        // The byte is in place before the count shows it to the foreground.
        VIREO_INVARIANT(InRing(r->InHead, r->InBuf, r->InEnd));
        *r->InHead = ch;
        r->InHead = NextInRing(r->InHead, r->InBuf, r->InEnd);
        r->InCount.fetch_add(1);
      } else {
        r->InOverflow.fetch_add(1);
        return;
      }
    }
    if (!fifo) return;
    const uint8_t lsr = In(base + kLsr);
    r->LsrShadow |= lsr;
    if ((lsr & kLsrDataReady) == 0) return;
  }
}

void TransmitSteps(PortRecord* r) {
  r->TxIdle = true;
  r->LsrShadow |= In(r->Base + kLsr);
  if (r->OutCount != 0 && r->TxHold == TxHoldReason::kNotHeld) {
    KickTransmitter(r);
  } else {
    // Checked as the transmitter stops rather than for every byte: the
    // count and the two ends still agree after the burst.
    VIREO_INVARIANT(RingAgrees(r->OutHead, r->OutTail, r->OutBuf, r->OutSize, r->OutCount));
    Out(r->Base + kIer, kIerNoTransmit);
    r->TxInterruptOn = false;
  }
}

void ModemStatusSteps(PortRecord* r) {
  // The change bits stay until ModemStatus clears them.
  r->MsrShadow = In(r->Base + kMsr) | (r->MsrShadow & kMsrChangeBits);
  if (r->OutCount != 0) KickTransmitter(r);
}

void Serve(int slot) {
  if (PortRecord* r = PortRegistry[slot]) ServiceInterrupt(r);
}

void InterruptEntry1() { Serve(1); }
void InterruptEntry2() { Serve(2); }
void InterruptEntry3() { Serve(3); }
void InterruptEntry4() { Serve(4); }

}  // namespace

const pc::machine::InterruptHandler InterruptEntries[kInterruptSlots + 1] = {nullptr, InterruptEntry1, InterruptEntry2,
                                                                             InterruptEntry3, InterruptEntry4};

void ServiceInterrupt(PortRecord* r) {
  const uint16_t base = r->Base;
  for (;;) {
    const uint8_t iir = In(base + kIir);
    if (iir & kIirNonePending) break;
    switch (iir & kIirSourceMask) {
      case kIirLineStatus: r->LsrShadow |= In(base + kLsr); break;
      case kIirReceived: ReceiveSteps(r, iir); break;
      case kIirTransmit: TransmitSteps(r); break;
      case kIirModemStatus: ModemStatusSteps(r); break;
    }
  }
  if (r->Options & kOptSecondPic) Out(kPic2Command, kPicEoi);
  Out(kPic1Command, kPicEoi);
  if (!r->Is8250B) {
    // With IER 0 the UART's interrupt output falls; written back, it rises
    // again if a condition is still pending, and the edge-triggered
    // controller sees a new request.
    const uint8_t ier = In(base + kIer);
    Out(base + kIer, kIerOff);
    Out(base + kIer, ier);
  }
}

void KickTransmitter(PortRecord* r) {
  if (((r->MsrShadow ^ r->HwTxLevels) & r->HwTxWatch) != 0) {
    r->TxHold = TxHoldReason::kModemLines;
    return;
  }
  if (r->SwFlowOptions & kSwTransmitSide) {
    r->TxHold = TxHoldReason::kXoff;
    if (r->XoffReceived) return;
  }
  VIREO_INVARIANT(r->OutCount != 0 && InRing(r->OutTail, r->OutBuf, r->OutEnd));
  Out(r->Base + kIer, kIerAll);
  r->TxInterruptOn = true;
  SendImmediate(r, *r->OutTail);
  r->TxHold = TxHoldReason::kNotHeld;
  r->OutTail = NextInRing(r->OutTail, r->OutBuf, r->OutEnd);
  r->OutCount.fetch_sub(1);
}

void SendImmediate(PortRecord* r, uint8_t ch) {
  if (r->TxInterruptOn) r->TxIdle = false;
  // Reading LSR clears its error bits in the UART; keep them for GetChar as
  // the handler does with every line status it reads.
  for (;;) {
    const uint8_t lsr = In(r->Base + kLsr);
    r->LsrShadow |= lsr;
    if (lsr & kLsrThre) break;
  }
  Out(r->Base + kThr, ch);
}
