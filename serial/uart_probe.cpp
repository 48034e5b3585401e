#include "serial/uart_probe.h"

#include "platform/machine/machine.h"
#include "serial/uart_registers.h"

using pc::machine::In;
using pc::machine::Out;

const char* const UartTypeNames[5] = {"No UART", "8250B", "8250A/16450", "16550", "16550A"};

bool UartPresent(uint16_t base) {
  // Bits that read as 0 on every UART of the family; a bus with nothing on
  // it reads 0xFF and fails here.
  if ((In(base + kIer) & 0xF0) != 0) return false;
  if ((In(base + kIir) & 0x30) != 0) return false;
  if ((In(base + kMcr) & 0xE0) != 0) return false;
  const uint8_t saved = In(base + kIer);
  Out(base + kIer, 0);
  const bool answers = In(base + kIer) == 0;
  Out(base + kIer, saved);
  return answers;
}

UartType ClassifyUart(uint16_t base, bool deep) {
  if (deep && !UartPresent(base)) return NoUart;

  const uint8_t scratch = In(base + kScr);
  Out(base + kScr, 0xF0);
  if (In(base + kScr) != 0xF0) return Uart8250B;
  Out(base + kScr, scratch);

  const uint8_t before = In(base + kIir);
  Out(base + kFcr, 0xC1);
  const uint8_t after = In(base + kIir);
  if ((before & kIirFifoBits) != kIirFifoBits) {
    Out(base + kFcr, 0x01);
    Out(base + kFcr, 0x00);
  }
  switch (after >> 6) {
    case 0: return Uart16450;
    case 2: return Uart16550;
    case 3: return Uart16550A;
    default: return Uart16450;  // no UART of the family shows 01 here
  }
}

void SetFifo(uint16_t base, bool enable, uint8_t trigger) {
  uint8_t value = 0x00;
  if (enable) {
    if (trigger < 4) value = 0x01;
    else if (trigger < 8) value = 0x41;
    else if (trigger < 14) value = 0x81;
    else value = 0xC1;
  }
  Out(base + kFcr, 0x01);
  Out(base + kFcr, value);
}
