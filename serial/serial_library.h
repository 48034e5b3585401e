// The serial library as a whole, as the program starts it.
#pragma once

// Power-on of the library, in the order the door relies on: the port layer,
// the UART driver, the tick timer. Every piece of the library's state takes
// its power-on value: AsyncError 0, the table holding the driver's
// operations, the registry empty, the interrupt slots free, the resource
// tables and Com34AddressMode as the program starts with them. The program
// calls it once at start; a test harness calls it to begin where the
// program begins (with a fresh termination chain: each call registers the
// closing at program end again).
void StartSerialLibrary();
