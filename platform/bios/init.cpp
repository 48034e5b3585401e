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
    std::fprintf(stderr, "VIREO_MACHINE=%s: the machine must be at or ps2\n", setting);
    std::exit(1);
  }
  SelectMachine(m);

  CgaStatusDevice& status = TheCgaStatus();
  pc::machine::DetachDevice(&status);
  if (ActiveAdapter() == pc::screen::Adapter::kCga) {
    pc::machine::AttachDevice(kCgaStatusPort, 1, &status);
  }
}

}  // namespace pc::bios
