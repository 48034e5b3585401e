// The soak's table: sessions by scenario and by outcome, where they ran,
// what every door's resources did, and every anomaly with the command that
// runs its session again.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "bench/soaker/run.h"

namespace soak {

struct RunFacts {
  double minutes = 0;
  int doors = 0;
  uint64_t seed = 0;
  double wallSeconds = 0;
  std::string repeat;  // the options that plan the same sessions again
  // Checks of the run as a whole (what the soak itself left behind).
  std::vector<std::string> runAnomalies;
  int soakDescriptorsAtStart = 0, soakDescriptorsAtEnd = 0;
};

// Prints the table; the last line is "N passed, M failed". The number of
// failures (sessions that failed and checks of the run that failed).
int Report(std::ostream& out, const RunFacts& facts, const std::vector<Result>& results);

}  // namespace soak
