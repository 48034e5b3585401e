/*
 * Starts the library; the port layer goes first because its defaults would overwrite the driver's
 * table entries.
 */
#include "serial/serial_library.h"

#include "serial/port.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"

void StartSerialLibrary() {
  InitPortLayer();
  InstallUartDriver();
  InitTickTimer();
}
