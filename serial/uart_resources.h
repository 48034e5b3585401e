// Base address, IRQ and vector of each port index 0 to 7 (COM1 to COM8), and
// the choice between the PS/2 and the standard resources for COM3 and COM4.
#pragma once

#include <array>
#include <cstdint>

constexpr int kPortIndexes = 8;

extern std::array<uint16_t, kPortIndexes> PortBaseTable;
extern std::array<uint8_t, kPortIndexes> PortIrqTable;
extern std::array<uint8_t, kPortIndexes> PortVectorTable;

// Which resources COM3 and COM4 get (Com34AddressMode); any other value
// leaves the tables alone.
enum Com34Mode : uint8_t {
  kAlwaysPs2 = 0,
  kAlwaysStandard = 1,
  kByMachine = 2,  // the PS/2 set on a PS/2-type machine (initial)
};
extern uint8_t Com34AddressMode;

// Puts the tables and the mode back at their power-on values.
void ResetPortResources();

// Each argument that is not 0 replaces the table entry at the index, for the
// next open of that index. An index outside 0 to 7 is refused with 8906.
void SetPortResources(uint8_t index, uint16_t base, uint8_t irq, uint8_t vector);

// For index 2 or 3: copies the set Com34AddressMode chooses into the tables.
void ApplyCom34Resources(uint8_t index);

// The model byte and the system configuration table say PS/2.
bool IsPs2Machine();
