// Settings and states of both kinds of flow control. The handler reads the
// settings, so they change only with interrupts disabled.
#include "serial/flow_control.h"

#include "platform/machine/machine.h"
#include "serial/buffers.h"

using pc::machine::CriticalSection;

namespace {

constexpr uint16_t kBadThreshold = 18901;
constexpr uint16_t kNoFlowOptions = 18904;
constexpr uint16_t kLowestThreshold = 10;

bool ThresholdsFit(PortRecord* r, uint16_t stopAt, uint16_t resumeAt) {
  return InRange(stopAt, kLowestThreshold, r->InSize) &&
         InRange(resumeAt, kLowestThreshold, stopAt);
}

}  // namespace

void SetHardwareFlow(PortRecord* r, bool enable, uint16_t stopAt, uint16_t resumeAt,
                     uint16_t options) {
  AsyncError = 0;
  if (!enable) {
    CriticalSection cs;
    r->HwRxLines = 0;
    r->HwTxWatch = 0;
    return;
  }
  if (options == 0) {
    ReportError(r, kNoFlowOptions);
    return;
  }
  if (!ThresholdsFit(r, stopAt, resumeAt)) {
    ReportError(r, kBadThreshold);
    return;
  }
  uint8_t txWatch = 0, txLevels = 0, rxLines = 0, rxLevels = 0;
  if (options & kHwTxOnDsr) {
    txWatch |= 0x20;
    if (!(options & kHwDsrAllowsLow)) txLevels |= 0x20;
  }
  if (options & kHwTxOnCts) {
    txWatch |= 0x10;
    if (!(options & kHwCtsAllowsLow)) txLevels |= 0x10;
  }
  if (options & kHwRxOnDtr) {
    rxLines |= 0x01;
    if (!(options & kHwDtrRunsLow)) rxLevels |= 0x01;
  }
  if (options & kHwRxOnRts) {
    rxLines |= 0x02;
    if (!(options & kHwRtsRunsLow)) rxLevels |= 0x02;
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
  if (r->HwRxLines == 0 && r->HwTxWatch == 0) return 0;
  const bool rxHeld = r->HwRxHeld;
  const bool txHeld = r->TxHold == 1;
  if (rxHeld && txHeld) return 4;
  if (txHeld) return 2;
  if (rxHeld) return 3;
  return 1;
}

void SetSoftwareFlow(PortRecord* r, bool enable, uint16_t stopAt, uint16_t resumeAt,
                     uint16_t options) {
  AsyncError = 0;
  if (!enable) {
    CriticalSection cs;
    r->SwFlowOptions = 0;
    return;
  }
  // Only the receive side uses the thresholds.
  if ((options & kSwReceiveSide) && !ThresholdsFit(r, stopAt, resumeAt)) {
    ReportError(r, kBadThreshold);
    return;
  }
  CriticalSection cs;
  r->SwFlowOptions = static_cast<uint8_t>(options & 0xFF);
  r->SwStopAt = stopAt;
  r->SwResumeAt = resumeAt;
  r->XoffReceived = false;
  r->XoffSent = false;
}

uint8_t SoftwareFlowState(PortRecord* r) {
  if (r->SwFlowOptions == 0) return 0;
  const bool sent = r->XoffSent;
  const bool received = r->XoffReceived;
  if (sent && received) return 4;
  if (sent) return 3;
  if (received) return 2;
  return 1;
}

void SetFlowChars(PortRecord* r, uint8_t xon, uint8_t xoff, bool resume) {
  if (resume && r->XoffReceived) {
    r->XoffReceived = false;
    if (r->OutCount != 0) StartTransmitter(r);
  }
  if (xon == xoff) return;  // one character cannot mean both
  CriticalSection cs;
  r->XonChar = xon;
  r->XoffChar = xoff;
}
