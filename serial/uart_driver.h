// The interrupt-driven UART driver: the device layer behind the port
// operation table.
#pragma once

// Start-up of the driver (after the port layer): installs its operations
// into the table, records its four interrupt entries, frees its four
// interrupt slots.
void InstallUartDriver();
