// The soak's form through the door server: `vireo-node serve BBSDIR` with
// real pager1 doors, and callers by telnet, RLogin and SSH, each thread one
// caller after another for the run's length, each hanging up at a moment
// chosen at random (in the handshake, at the menu, at the reason prompt,
// in the paging countdown) or leaving the door through its menu. At the end
// nothing may be lost or left: one session line for every door, every node
// record whole, every node free again, the server holding as many
// descriptors as before and no child. See bench/README.md.
#pragma once

#include <cstdint>

namespace soak {

struct ServerSoakOptions {
  double minutes = 10;
  int callers = 48;
  uint64_t seed = 1;
  bool verbose = false;
};

// Prints the report; the number of failed sessions and checks.
int RunServerSoak(const ServerSoakOptions& options);

}  // namespace soak
