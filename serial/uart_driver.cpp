// Start-up of the UART driver: its operations go into the port layer's table.
#include "serial/uart_driver.h"

#include "serial/buffers.h"
#include "serial/flow_control.h"
#include "serial/interrupt_service.h"
#include "serial/uart_resources.h"

UartDriverRecord UartDriver{};

void InstallUartDriver() {
  PortOperations = PortOperationTable{
      OpenPortConfigured,  // 1
      OpenPort,            // 2
      ClosePort,           // 3
      SetLineParams,       // 4
      GetLineParams,       // 5
      SetModemControl,     // 6
      GetModemControl,     // 7
      GetChar,             // 8
      PeekChar,            // 9
      PutChar,             // 10
      StartTransmitter,    // 11
      CharReady,           // 12
      TransmitReady,       // 13
      SendBreak,           // 14
      ActivatePort,        // 15
      DeactivatePort,      // 16
      SaveUartState,       // 17
      RestoreUartState,    // 18
      ReportError,         // 19
      GetLineStatus,       // 20
      GetModemStatus,      // 21
      SetHardwareFlow,     // 22
      HardwareFlowState,   // 23
      SetSoftwareFlow,     // 24
      SoftwareFlowState,   // 25
      SetFlowChars,        // 26
      GetBufferStatus,     // 27
      FlushBuffers,        // 28
      SetPortResources,    // 29
  };
  UartDriver = UartDriverRecord{};
  // The program installs the driver once, with the tables as they were at
  // power-on; a test that installs it again starts from the same place.
  ResetPortResources();
}
