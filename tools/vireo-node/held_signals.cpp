#include "tools/vireo-node/held_signals.h"

#include <signal.h>

#include <cstdio>

namespace vnode {
namespace {

constexpr int kHeld[] = {SIGHUP, SIGTERM, SIGINT};

volatile sig_atomic_t gCaught = 0;
volatile sig_atomic_t gDoor = 0;
int gDepth = 0;
struct sigaction gOld[sizeof kHeld / sizeof kHeld[0]];

void OnSignal(int sig) {
  gCaught = sig;
  if (gDoor > 0) ::kill(static_cast<pid_t>(gDoor), sig);
}

}  // namespace

HeldSignals::HeldSignals() {
  if (gDepth++ > 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // a wait is interrupted, and goes on waiting for the door
  for (size_t k = 0; k < sizeof kHeld / sizeof kHeld[0]; ++k) {
    ::sigaction(kHeld[k], nullptr, &gOld[k]);
    // A signal vireo-node was told to ignore (nohup) stays ignored.
    if (gOld[k].sa_handler != SIG_IGN) ::sigaction(kHeld[k], &sa, nullptr);
  }
}

HeldSignals::~HeldSignals() {
  if (--gDepth > 0) return;
  gDoor = 0;
  for (size_t k = 0; k < sizeof kHeld / sizeof kHeld[0]; ++k) ::sigaction(kHeld[k], &gOld[k], nullptr);
  if (const int sig = gCaught) {
    std::fflush(stdout);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
}

void HeldSignals::PassTo(pid_t door) { gDoor = static_cast<sig_atomic_t>(door); }

bool HeldSignals::Caught() { return gCaught != 0; }

}  // namespace vnode
