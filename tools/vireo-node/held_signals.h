// While vireo-node has a door running and a node to put back or remove,
// the signals that end a session (SIGHUP when the terminal goes away or the
// BBS lets go of the caller, SIGTERM, SIGINT) must not end it half-way: that
// is how a demo left its temporary directory behind and a run the node's
// local flag cleared. Held, such a signal goes on to the door; once the door
// has ended and vireo-node has cleaned up, vireo-node ends by that signal,
// so whoever sent it sees it did.
#pragma once

#include <sys/types.h>

namespace vnode {

class HeldSignals {
 public:
  // Holds them from now on. Holds nest; the outermost one counts.
  HeldSignals();
  // The outermost puts the old handlers back and, when a signal came
  // meanwhile, ends vireo-node by it.
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  // The door a held signal is passed on to (0: none).
  static void PassTo(pid_t door);
  // A held signal has come: what vireo-node is doing should end.
  static bool Caught();
};

}  // namespace vnode
