// Line settings, modem control lines, break and the status registers.
#include "platform/machine/machine.h"
#include "serial/uart_driver.h"
#include "serial/uart_registers.h"

using pc::machine::In;
using pc::machine::Out;

namespace {

constexpr int32_t kLowestBaud = 110;
constexpr int32_t kHighestBaud = 115200;
constexpr int32_t kDivisorClock = 115200;
constexpr int kTemtPolls = 30000;

constexpr uint8_t kParityCodes[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
// Parity from LCR bits 3 to 5: without bit 3 there is no parity at all.
constexpr uint8_t kParityOfLcr[8] = {0, 1, 0, 2, 0, 3, 0, 4};

uint8_t LineControlCode(uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
  // Callers keep to parity 0 to 4 and 5 to 8 data bits; anything else must
  // still not reach the break or DLAB bits.
  const uint8_t parityCode = parity < 5 ? kParityCodes[parity] : 0x00;
  const uint8_t dataCode = static_cast<uint8_t>(dataBits - 5) & kLcrWordLength;
  const uint8_t stopCode = stopBits == 2 ? kLcrTwoStopBits : 0x00;
  return parityCode | dataCode | stopCode;
}

void WaitForLineStatus(uint16_t base, uint8_t bit) {
  while ((In(base + kLsr) & bit) == 0) {
  }
}

}  // namespace

const char* const ParityNames[5] = {"None", "Odd", "Even", "Mark", "Space"};

void SetLineParams(PortRecord* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
  AsyncError = 0;
  const uint16_t base = p->Base;
  if (baud != 0) {
    if (baud < kLowestBaud || baud > kHighestBaud) {
      ReportError(p, kReportedByPort + kBadBaudRate);
      return;
    }
    const uint16_t divisor = static_cast<uint16_t>(kDivisorClock / baud);
    {
      pc::machine::CriticalSection cs;
      Out(base + kLcr, kLcrDlab);
      Out(base + kDll, divisor & 0xFF);
      Out(base + kDlm, divisor >> 8);
      Out(base + kLcr, p->LcrShadow);
    }
    p->Baud = baud;
  }
  p->LcrShadow = LineControlCode(parity, dataBits, stopBits);
  Out(base + kLcr, p->LcrShadow);
  p->Parity = parity;
  p->DataBits = dataBits;
  p->StopBits = stopBits;
  if (baud != 0) {
    p->LsrShadow = In(base + kLsr);
    p->MsrShadow = In(base + kMsr);
    In(base + kRbr);
    In(base + kIir);
  }
}

void GetLineParams(PortRecord* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                   bool fromHardware) {
  AsyncError = 0;
  if (fromHardware) {
    const uint16_t base = p->Base;
    uint8_t lcr, low, high;
    {
      pc::machine::CriticalSection cs;
      // Reprogramming the divisor latch under a character still being
      // shifted out would garble it; give up waiting after a bound.
      for (int i = 0; i < kTemtPolls && (In(base + kLsr) & kLsrTemt) == 0; ++i) {
      }
      lcr = In(base + kLcr);
      Out(base + kLcr, kLcrDlab);
      low = In(base + kDll);
      high = In(base + kDlm);
      Out(base + kLcr, lcr);
    }
    const uint16_t divisor = static_cast<uint16_t>(high << 8 | low);
    p->Baud = divisor == 0 ? kDivisorClock : kDivisorClock / divisor;
    p->DataBits = (lcr & kLcrWordLength) + 5;
    p->StopBits = (lcr & kLcrTwoStopBits) ? 2 : 1;
    p->Parity = kParityOfLcr[(lcr >> kLcrParityShift) & kLcrParityField];
  }
  baud = p->Baud;
  parity = p->Parity;
  dataBits = p->DataBits;
  stopBits = p->StopBits;
}

void SetModemControl(PortRecord* p, bool dtr, bool rts) {
  AsyncError = 0;
  // One step against the handler, which toggles lines for receive flow.
  pc::machine::CriticalSection cs;
  p->McrShadow = kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0);
  Out(p->Base + kMcr, p->McrShadow);
}

void GetModemControl(PortRecord* p, bool& dtr, bool& rts) {
  AsyncError = 0;
  pc::machine::CriticalSection cs;
  const uint8_t mcr = In(p->Base + kMcr);
  dtr = (mcr & kMcrDtr) != 0;
  rts = (mcr & kMcrRts) != 0;
  p->McrShadow = mcr;
}

void SendBreak(PortRecord* p) {
  AsyncError = 0;
  const uint16_t base = p->Base;
  const uint8_t lcr = In(base + kLcr);
  pc::machine::CriticalSection cs;
  // A NUL first, so the break starts on a character boundary and lasts one
  // character time at the current settings.
  WaitForLineStatus(base, kLsrThre);
  Out(base + kThr, 0x00);
  WaitForLineStatus(base, kLsrThre);
  Out(base + kLcr, lcr | kLcrBreak);
  WaitForLineStatus(base, kLsrTemt);
  Out(base + kLcr, lcr);
}

uint8_t GetLineStatus(PortRecord* p) {
  p->LsrShadow = In(p->Base + kLsr);
  return p->LsrShadow;
}

uint8_t GetModemStatus(PortRecord* p) { return p->MsrShadow; }
