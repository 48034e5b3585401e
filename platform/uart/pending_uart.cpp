// Placeholder until the UARTs land; deleted then.
#include "platform/uart/uart.h"

namespace pc::uart {
void Init() {}
void Shutdown() {}
}  // namespace pc::uart
