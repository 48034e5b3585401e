#include "serial/uart_probe.h"

#include "platform/machine/machine.h"
#include "serial/uart_registers.h"

using pc::machine::In;
using pc::machine::Out;

namespace {

// Written to the scratch register and read back: an 8250B has none.
constexpr uint8_t kScratchPattern = 0xF0;

}  // namespace

const char* const UartTypeNames[5] = {"No UART", "8250B", "8250A/16450", "16550", "16550A"};

bool UartPresent(uint16_t base) {
  // Bits that read as 0 on every UART of the family; a bus with nothing on
  // it reads 0xFF and fails here.
  if ((In(base + kIer) & kIerUnusedBits) != 0) return false;
  if ((In(base + kIir) & kIirUnusedBits) != 0) return false;
  if ((In(base + kMcr) & kMcrUnusedBits) != 0) return false;
  const uint8_t saved = In(base + kIer);
  Out(base + kIer, kIerOff);
  const bool answers = In(base + kIer) == kIerOff;
  Out(base + kIer, saved);
  return answers;
}

UartType ClassifyUart(uint16_t base, bool deep) {
  if (deep && !UartPresent(base)) return kUartNone;

  const uint8_t scratch = In(base + kScr);
  Out(base + kScr, kScratchPattern);
  if (In(base + kScr) != kScratchPattern) return kUart8250B;
  Out(base + kScr, scratch);

  const uint8_t before = In(base + kIir);
  Out(base + kFcr, kFcrEnable | kFcrTrigger14);
  const uint8_t after = In(base + kIir);
  if ((before & kIirFifoBits) != kIirFifoWorking) {
    Out(base + kFcr, kFcrEnable);
    Out(base + kFcr, kFcrOff);
  }
  switch (after & kIirFifoBits) {
    case kIirFifoUnusable: return kUart16550;
    case kIirFifoWorking: return kUart16550A;
    default: return kUart16450;  // no UART of the family shows 01 here
  }
}

void SetFifo(uint16_t base, bool enable, uint8_t trigger) {
  uint8_t value = kFcrOff;
  if (enable) {
    if (trigger < 4) value = kFcrEnable | kFcrTrigger1;
    else if (trigger < 8) value = kFcrEnable | kFcrTrigger4;
    else if (trigger < 14) value = kFcrEnable | kFcrTrigger8;
    else value = kFcrEnable | kFcrTrigger14;
  }
  Out(base + kFcr, kFcrEnable);
  Out(base + kFcr, value);
}
