// The interrupt-driven UART driver: the device layer behind the port
// operation table. Its operations may be called directly or through the
// table; the result is the same.
#pragma once

#include <cstdint>

#include "serial/port.h"

// A port needs one of the driver's interrupt slots as well as a registry
// slot, so at most this many are open at a time.
constexpr int kInterruptSlots = 4;

// The driver's own state beside the resource tables (uart_resources.h).
struct UartDriverRecord {
  // Slot k is taken while the port in PortRegistry slot k is open; the
  // interrupt entry of slot k serves it. [0] is unused.
  bool InterruptSlotTaken[kInterruptSlots + 1];
};
extern UartDriverRecord UartDriver;

// Start-up of the driver (after the port layer): installs its operations
// into the table and frees its four interrupt slots; the resource tables
// and Com34AddressMode take their power-on values.
void InstallUartDriver();

// ---- opening and closing ----------------------------------------------------
// Failures leave the handle null with AsyncError 8901 (a size outside 10 to
// 65521), 8 (no memory), 8906 (no UART at the base, or a port index outside
// 0 to 7, or an IRQ outside 0 to 15) or 2900 (four ports already open).
void OpenPort(PortRecord*& p, uint8_t index, uint16_t inSize, uint16_t outSize);
void OpenPortConfigured(PortRecord*& p, uint8_t index, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                        uint16_t inSize, uint16_t outSize, uint16_t options);
// A null handle is left alone.
void ClosePort(PortRecord*& p);
void ActivatePort(PortRecord* p, bool installVector);
void DeactivatePort(PortRecord* p, bool restoreVector);

// ---- line settings and modem lines --------------------------------------------
// Baud 0 keeps the rate and changes only the framing; outside 110 to 115200
// it is refused with 18903.
void SetLineParams(PortRecord* p, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
void GetLineParams(PortRecord* p, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                   bool fromHardware);
void SetModemControl(PortRecord* p, bool dtr, bool rts);
void GetModemControl(PortRecord* p, bool& dtr, bool& rts);
void SendBreak(PortRecord* p);
uint8_t GetLineStatus(PortRecord* p);
uint8_t GetModemStatus(PortRecord* p);

// ---- the UART's own state ---------------------------------------------------
void SaveUartState(PortRecord* p, UartState& state);
void RestoreUartState(PortRecord* p, const UartState& state);
// The register part of saving and restoring, by base address; the vector is
// the one of the first (saving) or every (restoring) port index at that base.
void ReadUartState(uint16_t base, UartState& state);
void WriteUartState(uint16_t base, const UartState& state);

// ---- display names ------------------------------------------------------------
extern const char* const ParityNames[5];  // "None", "Odd", "Even", "Mark", "Space"
