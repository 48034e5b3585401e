// Operations built on the table: time-outs, draining, single modem lines,
// modem status and carrier, option bits.
#include "platform/clock/events.h"
#include "platform/machine/machine.h"
#include "serial/port.h"
#include "serial/uart_registers.h"

namespace {

constexpr uint8_t kKeepAllModemStatus = 0xFF;

}  // namespace

bool TimeoutOrAbort(const TickTimer& timer, PortRecord* p) {
  if (TimerExpired(timer)) {
    AsyncError = kTimedOut;
    return true;
  }
  if (p->AbortFunc != nullptr && p->AbortFunc()) {
    AsyncError = kAborted;
    return true;
  }
  return false;
}

uint16_t OutputFree(PortRecord* p) {
  uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
  PortOperations.GetBufferStatus(p, inFree, outFree, inUsed, outUsed);
  return outFree;
}

void DrainOutput(PortRecord* p, uint16_t ticks) {
  AsyncError = 0;
  TickTimer timer;
  StartTimer(timer, ticks);
  // The machine sleeps until the driver has sent the last byte (it lets
  // the transmitter go idle) or the time is up, so the wait costs no core
  // and wakes once. An abort function of the program's own may look at
  // anything: then each pass only reads the tick count, and the machine
  // wakes at every tick and every change.
  const bool timerOnly = p->AbortFunc == nullptr || p->AbortFunc == DefaultAbortFunc;
  while (AsyncError == 0 && p->OutCount.load() != 0) {
    if (TimeoutOrAbort(timer, p)) break;
    if (timerOnly) pc::events::WakeByOrDrained(ExpiryTick(timer));
  }
  const uint16_t reason = AsyncError % kReportedByPort;
  if (reason == kTimedOut || reason == kAborted) {
    const uint16_t code = reason + kReportedByPort;
    if (PortOperations.ReportError != nullptr) {
      PortOperations.ReportError(p, code);
    } else {
      AsyncError = code;
    }
  }
}

void SetDTR(PortRecord* p, bool on) { PortOperations.SetModemControl(p, on, (p->McrShadow.load() & kMcrRts) != 0); }

void SetRTS(PortRecord* p, bool on) { PortOperations.SetModemControl(p, (p->McrShadow.load() & kMcrDtr) != 0, on); }

uint8_t ModemStatus(PortRecord* p, uint8_t keep) {
  uint8_t result;
  {
    pc::machine::CriticalSection cs;
    p->MsrShadow = PortOperations.GetModemStatus(p);
    result = p->MsrShadow;
  }
  {
    pc::machine::CriticalSection cs;
    p->MsrShadow &= keep;
  }
  return result;
}

bool CarrierDetect(PortRecord* p) { return (ModemStatus(p, kKeepAllModemStatus) & kMsrDcd) != 0; }

void ClearPortOptions(PortRecord* p, uint16_t bits) {
  // The handler reads Options for its end of interrupt.
  pc::machine::CriticalSection cs;
  p->Options = p->Options & ~(bits & ~kOptSecondPic);
}
