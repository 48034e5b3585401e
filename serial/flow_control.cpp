// Settings and states of both kinds of flow control. The handler reads the
// settings, so they change only with interrupts disabled.
#include "serial/flow_control.h"

#include "platform/machine/machine.h"
#include "serial/buffers.h"
#include "serial/uart_registers.h"

using pc::machine::CriticalSection;

namespace {

constexpr uint16_t kLowestThreshold = 10;

FlowState StateOf(bool sendingHeld, bool receivingHeld) {
  if (sendingHeld && receivingHeld) return kFlowBothHeld;
  if (receivingHeld) return kFlowReceivingHeld;
  if (sendingHeld) return kFlowSendingHeld;
  return kFlowRunning;
}

// The stop point is bounded by the ring size and the resume point by the stop point. With InSize
// 1024 and stopAt 900, a resumeAt of 200 fits and 950 does not.
bool ThresholdsFit(PortRecord* r, uint16_t stopAt, uint16_t resumeAt) {
  return InRange(stopAt, kLowestThreshold, r->InSize) && InRange(resumeAt, kLowestThreshold, stopAt);
}

}  // namespace

void SetHardwareFlow(PortRecord* r, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t options) {
  AsyncError = 0;
  if (!enable) {
    CriticalSection cs;
    // Empty masks switch both directions off: the receive steps skip the lines when HwRxLines is
    // 0, and a zero HwTxWatch masks out every modem line in KickTransmitter.
    r->HwRxLines = 0;
    r->HwTxWatch = 0;
    return;
  }
  if (options == 0) {
    ReportError(r, kReportedByPort + kNoFlowOptions);
    return;
  }
  if (!ThresholdsFit(r, stopAt, resumeAt)) {
    ReportError(r, kReportedByPort + kOutOfRange);
    return;
  }
  // The masks are built in locals and stored together below, so the handler cannot act on a
  // half-changed setting.
  uint8_t txWatch = 0, txLevels = 0, rxLines = 0, rxLevels = 0;
  if (options & kHwTxOnDsr) {
    txWatch |= kMsrDsr;
    if (!(options & kHwDsrAllowsLow)) txLevels |= kMsrDsr;
  }
  // The watch mask picks the line and the level mask says which state permits sending. With
  // kHwTxOnCts alone both hold kMsrCts, so low CTS gives a nonzero XOR and holds output; adding
  // kHwCtsAllowsLow clears the level, and high CTS holds it instead.
  if (options & kHwTxOnCts) {
    txWatch |= kMsrCts;
    if (!(options & kHwCtsAllowsLow)) txLevels |= kMsrCts;
  }
  if (options & kHwRxOnDtr) {
    rxLines |= kMcrDtr;
    if (!(options & kHwDtrRunsLow)) rxLevels |= kMcrDtr;
  }
  if (options & kHwRxOnRts) {
    rxLines |= kMcrRts;
    if (!(options & kHwRtsRunsLow)) rxLevels |= kMcrRts;
  }
  CriticalSection cs;
  r->HwTxWatch = txWatch;
  r->HwTxLevels = txLevels;
  r->HwRxLines = rxLines;
  r->HwRxLevels = rxLevels;
  r->HwStopAt = stopAt;
  r->HwResumeAt = resumeAt;
}

uint8_t HardwareFlowState(PortRecord* r) {
  if (r->HwRxLines == 0 && r->HwTxWatch == 0) return kFlowOff;
  // TxHold records the outcome of the last attempt to send, not the lines as they are now. CTS
  // falling while the output ring is empty therefore does not show as held.
  return StateOf(r->TxHold == TxHoldReason::kModemLines, r->HwRxHeld);
}

void SetSoftwareFlow(PortRecord* r, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t options) {
  AsyncError = 0;
  if (!enable) {
    CriticalSection cs;
    // With no options set, KickTransmitter stops looking at XoffReceived, even if that flag is
    // still true.
    r->SwFlowOptions = 0;
    return;
  }
  // Only the receive side uses the thresholds.
  if ((options & kSwReceiveSide) && !ThresholdsFit(r, stopAt, resumeAt)) {
    ReportError(r, kReportedByPort + kOutOfRange);
    return;
  }
  CriticalSection cs;
  r->SwFlowOptions = static_cast<uint8_t>(options & 0xFF);
  r->SwStopAt = stopAt;
  r->SwResumeAt = resumeAt;
  // Both directions begin as not held; an XOFF seen or sent under earlier settings is forgotten.
  r->XoffReceived = false;
  r->XoffSent = false;
}

uint8_t SoftwareFlowState(PortRecord* r) {
  if (r->SwFlowOptions == 0) return kFlowOff;
  return StateOf(r->XoffReceived, r->XoffSent);
}

void SetFlowChars(PortRecord* r, uint8_t xon, uint8_t xoff, bool resume) {
  // This acts like a received XON. It comes before the check for equal characters, so a caller can
  // pass the same value twice just to resume sending.
  if (resume && r->XoffReceived) {
    r->XoffReceived = false;
    if (r->OutCount != 0) StartTransmitter(r);
  }
  if (xon == xoff) return;  // one character cannot mean both
  // Swapping 0x11 and 0x13 would leave both fields at 0x13 between the two stores, so the handler
  // must not run there.
  CriticalSection cs;
  r->XonChar = xon;
  r->XoffChar = xoff;
}
