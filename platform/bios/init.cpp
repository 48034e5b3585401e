#include <cstdio>
#include <cstdlib>

#include "platform/bios/state.h"
#include "platform/bios/bios.h"
#include "platform/bios/cga_status.h"
#include "platform/machine/machine.h"

namespace pc::bios {

void Init() {
  Machine m = Machine::kAt;
  const char* setting = std::getenv("VIREO_MACHINE");
  if (setting && *setting && !ParseMachine(setting, m)) {
    // Like the other machine settings: the screen is already taken by now,
    // so the program goes on as the default machine rather than dying.
    std::fprintf(stderr, "VIREO_MACHINE=%s is not a machine (at, ps2); using at\n", setting);
    m = Machine::kAt;
  }
  SelectMachine(m);

  CgaStatusDevice& status = TheCgaStatus();
  pc::machine::DetachDevice(&status);
  if (ActiveAdapter() == pc::screen::Adapter::kCga) {
    pc::machine::AttachDevice(kCgaStatusPort, 1, &status);
  }
}

}  // namespace pc::bios
