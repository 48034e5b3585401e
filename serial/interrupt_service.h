// The moving half of the UART driver: the interrupt handler behind four
// interrupt entries, and the transmitter it shares with the foreground.
#pragma once

#include <cstdint>

#include "platform/machine/machine.h"
#include "serial/port.h"
#include "serial/uart_driver.h"

// Entry k serves the port in PortRegistry slot k; [0] is unused.
extern const pc::machine::InterruptHandler InterruptEntries[kInterruptSlots + 1];

// The handler body: every pending source of the UART, then the end of
// interrupt. Runs with interrupts disabled.
void ServiceInterrupt(PortRecord* r);

// Sends the next queued byte unless flow control holds it. Only called with
// output waiting and interrupts disabled.
void KickTransmitter(PortRecord* r);
// Writes one byte straight to the UART once it can take it (XON, XOFF and
// the transmitter's bytes).
void SendImmediate(PortRecord* r, uint8_t ch);
