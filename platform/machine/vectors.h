// The vector table's power-on reset, for the machine's own reset.
#pragma once

namespace pc::machine {

void ResetVectors();

}  // namespace pc::machine
