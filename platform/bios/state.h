// State shared by the BIOS services: what the video services answer as
// (the screen's adapter and mode, unless a test forced others) and which
// machine this is.
#pragma once

#include <cstdint>

#include "platform/bios/bios.h"
#include "platform/screen/screen.h"

namespace pc::bios {

pc::screen::Adapter ActiveAdapter();
uint8_t ActiveMode();
void SelectMachine(Machine machine);

}  // namespace pc::bios
