// Building the UART of one COM port from its setting; uart::Init does this
// for every VIREO_COMn, tests for the lines they make themselves.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/uart/device.h"
#include "platform/uart/lines.h"

namespace pc::uart {

// Parses the setting, opens the line, waits for its caller where the line
// does, and starts the UART on the bus. On failure returns null with error
// saying what went wrong.
std::unique_ptr<UartDevice> CreateUart(int com, std::string_view setting, std::string& error,
                                       const Announce& announce = AnnounceOnStderr);

}  // namespace pc::uart
