// Finding out what, if anything, answers at a UART base address.
#pragma once

#include <cstdint>

enum UartType : uint8_t {
  kUartNone = 0,
  kUart8250B = 1,   // no scratch register
  kUart16450 = 2,   // no FIFO (or an 8250A)
  kUart16550 = 3,   // a FIFO that does not work
  kUart16550A = 4,  // a working FIFO
};

extern const char* const UartTypeNames[5];  // "No UART", "8250B", "8250A/16450", ...

// Register values no 8250-family UART can show rule the base out; the IER
// write is undone whatever the outcome.
bool UartPresent(uint16_t base);
// A FIFO found on stays on, with receive trigger 14; one found off is off
// again afterwards.
UartType ClassifyUart(uint16_t base, bool deep);
void SetFifo(uint16_t base, bool enable, uint8_t trigger);
