// serve as a systemd service: the listening sockets the service manager
// hands over (socket activation, vireo-node-serve.socket), readiness and
// the watchdog (Type=notify). Without systemd each call does nothing and
// serve opens its ports itself.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vnode {

// A listening socket the service manager passed, and its name
// (FileDescriptorName= of the socket unit: "telnet", "rlogin" or "ssh").
struct InheritedSocket {
  int fd = -1;
  std::string name;
};
// The sockets passed to this process, taken once: the environment that
// names them is cleared, so that no door sees it, and each is closed at
// exec. What is wrong with them (a socket that is not a listening TCP
// socket, or without a name the door server knows).
std::optional<std::string> TakeInheritedSockets(std::vector<InheritedSocket>& sockets);

// READY=1 with a status line; STOPPING=1.
void NotifyReady(const std::string& status);
// RELOADING=1, with the time it began: the settings are being read again,
// and READY=1 follows when they have been.
void NotifyReloading();
void NotifyStopping();
// How often the watchdog wants to hear that serve is alive (half its
// WatchdogSec=); zero when there is no watchdog.
std::chrono::milliseconds WatchdogInterval();
void NotifyAlive();

}  // namespace vnode
