// The foreground's ends of the two rings. The handler owns InHead and
// OutTail, the foreground InTail and OutHead; only the counts are shared.
#include "serial/buffers.h"

#include "platform/machine/machine.h"
#include "serial/interrupt_service.h"
#include "serial/uart_driver.h"
#include "serial/uart_registers.h"

using pc::machine::CriticalSection;
using pc::machine::In;
using pc::machine::Out;

namespace {

constexpr uint8_t kNoChar = 0xFF;

// 0xFF can also be real data, so a caller tells an empty ring by AsyncError, which is set last and
// holds the code without kReportedByPort.
void ReportNothingWaiting(PortRecord* r, uint8_t& ch) {
  ch = kNoChar;
  ReportError(r, kReportedByPort + kNothingWaiting);
  AsyncError = kNothingWaiting;
}

// The first line error seen since the last call, else lost input; each is
// reported once.
uint16_t TakeReceiveError(PortRecord* r) {
  CriticalSection cs;
  VIREO_INVARIANT(RingAgrees(r->InHead, r->InTail, r->InBuf, r->InSize, r->InCount));
  const uint8_t lsr = r->LsrShadow;
  uint16_t code = 0;
  // With several bits set, overrun outranks parity and parity outranks framing. The whole mask is
  // then cleared, so the lesser errors go unreported, while a pending InOverflow waits for a later
  // call.
  if (lsr & kLsrOverrun) code = kOverrunError;
  else if (lsr & kLsrParity) code = kParityError;
  else if (lsr & kLsrFraming) code = kFramingError;
  if (code != 0) {
    r->LsrShadow = lsr & static_cast<uint8_t>(~kLsrLineErrors);
  } else if (r->InOverflow != 0) {
    code = kCharactersLost;
    r->InOverflow = 0;
  }
  return code;
}

void ResumeReceiving(PortRecord* r) {
  CriticalSection cs;
  const uint16_t waiting = r->InCount;
  if (r->HwRxLines != 0 && r->HwRxHeld && waiting < r->HwResumeAt) {
    // The XOR flips the lines back only because HwRxHeld says they are flipped now; a second pass
    // without that flag would hold the sender again. With HwResumeAt 100, this happens when the
    // count reaches 99.
    r->McrShadow ^= r->HwRxLines;
    Out(r->Base + kMcr, r->McrShadow);
    r->HwRxHeld = false;
  }
  if (r->SwFlowOptions != 0 && r->XoffSent && waiting < r->SwResumeAt) {
    r->XoffSent = false;
    SendImmediate(r, r->XonChar);
  }
}

}  // namespace

void PutChar(PortRecord* r, uint8_t ch) {
  AsyncError = 0;
  if (!r->BufferedOutput) {
    if (In(r->Base + kLsr) & kLsrThre) {
      Out(r->Base + kThr, ch);
    } else {
      ReportError(r, kReportedByPort + kCharactersLost);
    }
    return;
  }
  // Tested outside the critical section: only the foreground adds here, so a count that goes stale
  // can only overstate how full the ring is.
  if (r->OutCount >= r->OutSize) {
    ReportError(r, kReportedByPort + kCharactersLost);
    return;
  }
  CriticalSection cs;
  VIREO_INVARIANT(InRing(r->OutHead, r->OutBuf, r->OutEnd));
  *r->OutHead = ch;
  r->OutCount.fetch_add(1);
  r->OutHead = NextInRing(r->OutHead, r->OutBuf, r->OutEnd);
  // Takes a second CriticalSection inside this one, so they must nest.
  StartTransmitter(r);
}

void StartTransmitter(PortRecord* r) {
  CriticalSection cs;
  if (r->TxIdle && r->OutCount != 0) KickTransmitter(r);
}

void GetChar(PortRecord* r, uint8_t& ch) {
  AsyncError = 0;
  if (r->InCount == 0) {
    ReportNothingWaiting(r, ch);
    return;
  }
  VIREO_INVARIANT(InRing(r->InTail, r->InBuf, r->InEnd));
  ch = *r->InTail;
  r->InTail = NextInRing(r->InTail, r->InBuf, r->InEnd);
  // The count drops only after the byte is read and the tail moved, since the count is what shows
  // the handler a free slot. ResumeReceiving must come later still, to see the lowered count.
  r->InCount.fetch_sub(1);

  const uint16_t code = TakeReceiveError(r);
  if (code != 0) ReportError(r, kReportedByPort + code);
  ResumeReceiving(r);
}

void PeekChar(PortRecord* r, uint8_t& ch, uint16_t pos) {
  AsyncError = 0;
  if (pos == 0 || pos > r->InCount) {
    ReportNothingWaiting(r, ch);
    return;
  }
  // pos counts from 1 at the oldest character. With InSize 8, the tail at offset 6 and pos 3, (6 +
  // 3 - 1) % 8 gives offset 0.
  const size_t offset = (static_cast<size_t>(r->InTail - r->InBuf) + pos - 1) % r->InSize;
  ch = r->InBuf[offset];
}

bool CharReady(PortRecord* r) { return r->InCount != 0; }

bool TransmitReady(PortRecord* r) {
  if (!r->BufferedOutput) return (In(r->Base + kLsr) & kLsrThre) != 0;
  return r->OutCount < r->OutSize;
}

void GetBufferStatus(PortRecord* r, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
  inUsed = r->InCount;
  outUsed = r->OutCount;
  inFree = r->InSize - inUsed;
  outFree = r->OutSize - outUsed;
}

void FlushBuffers(PortRecord* r, bool flushIn, bool flushOut) {
  if (flushIn) {
    {
      CriticalSection cs;
      r->InTail = r->InHead;
      r->InCount = 0;
    }
    if (r->HwRxHeld) {
      r->HwRxHeld = false;
      // Each line returns to its level in HwRxLevels, with the other passed as McrShadow has it,
      // rather than being toggled as in ResumeReceiving.
      if (r->HwRxLines & kMcrDtr) SetModemControl(r, (r->HwRxLevels & kMcrDtr) != 0, (r->McrShadow & kMcrRts) != 0);
      if (r->HwRxLines & kMcrRts) SetModemControl(r, (r->McrShadow & kMcrDtr) != 0, (r->HwRxLevels & kMcrRts) != 0);
    }
    if (r->SwFlowOptions != 0 && r->XoffSent) {
      r->XoffSent = false;
      PutChar(r, r->XonChar);  // queued, unlike the XON of GetChar
    }
  }
  if (flushOut) {
    CriticalSection cs;
    // OutTail is the handler's pointer, so it may be moved here only with the handler shut out,
    // together with the count.
    r->OutTail = r->OutHead;
    r->OutCount = 0;
  }
}
