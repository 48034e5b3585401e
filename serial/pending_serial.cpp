// Placeholder until the serial library lands; deleted then.
#include "serial/port.h"
#include "serial/uart_driver.h"
#include "platform/clock/clock.h"

// Gives the port layer, tick timer and driver start-up fixed answers that need no UART: waits end
// at once, allocation fails, no output space is free. Only the tick count is live, read from the
// BIOS clock.
uint16_t AsyncError = 0;
// Value-initialized, so each entry is null, and neither InitPortLayer nor InstallUartDriver here
// fills one; a call through the table needs a null test first.
PortOperationTable PortOperations{};
PortRecord* PortRegistry[kRegistrySlots + 1] = {};
uint32_t TickCount() { return pc::clock::BiosTicks(); }
void InitTickTimer() {}
void StartTimer(TickTimer& t, int32_t ticks) { t.Start = static_cast<int32_t>(TickCount()); t.Expire = t.Start + ticks; }
// Ignores Start and Expire, so a loop polling the timer stops at its first test.
bool TimerExpired(const TickTimer&) { return true; }
void InitPortLayer() {}
void ReportError(PortRecord*, uint16_t code) { AsyncError = code; }
bool TimeoutOrAbort(const TickTimer&, PortRecord*) { return true; }
uint16_t OutputFree(PortRecord*) { return 0; }
void DrainOutput(PortRecord*, uint16_t) {}
void SetDTR(PortRecord*, bool) {}
void SetRTS(PortRecord*, bool) {}
uint8_t ModemStatus(PortRecord*, uint8_t) { return 0; }
bool CarrierDetect(PortRecord*) { return false; }
void ClearPortOptions(PortRecord*, uint16_t) {}
// Nulls p as well as answering false, so FreeBlock has nothing to release.
bool AllocBlock(void*& p, uint16_t) { p = nullptr; return false; }
void FreeBlock(void*& p, uint16_t) { p = nullptr; }
bool InRange(uint16_t v, uint16_t lo, uint16_t hi) { return lo <= v && v <= hi; }
void InstallUartDriver() {}
