// What the soak's callers and sysops do: one script per kind of session,
// each a way a door session can go and end.
#pragma once

#include <vector>

#include "bench/soaker/plan.h"

namespace soak {

// Every kind of session, in the order a run starts them.
const std::vector<Scenario>& Scenarios();

}  // namespace soak
