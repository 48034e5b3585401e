#include "platform/bios/bios.h"
#include "platform/bios/cga_status.h"
#include "platform/bios/state.h"
#include "platform/machine/machine.h"
#include "platform/settings/settings.h"

namespace pc::bios {

void Init() {
  Machine m = Machine::kAt;
  // A bad value was reported at power-on; the machine is then an AT.
  if (const char* setting = settings::Get("VIREO_MACHINE")) ParseMachine(setting, m);
  SelectMachine(m);

  CgaStatusDevice& status = TheCgaStatus();
  pc::machine::DetachDevice(&status);
  if (ActiveAdapter() == pc::screen::Adapter::kCga) {
    pc::machine::AttachDevice(kCgaStatusPort, 1, &status);
  }
}

}  // namespace pc::bios
