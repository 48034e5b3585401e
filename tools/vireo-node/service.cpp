/*
 * Wraps the systemd calls a service needs: taking sockets passed at start, reporting state and
 * timing the watchdog. No state is kept here; what systemd passes arrives in the environment and
 * the reports go out through sd_notify. Its first argument of 0 leaves the notify variables in
 * place, so later reports still get through.
 */
#include "tools/vireo-node/service.h"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

namespace vnode {

std::optional<std::string> TakeInheritedSockets(std::vector<InheritedSocket>& sockets) {
  sockets.clear();
  char** names = nullptr;
  const int n = sd_listen_fds_with_names(1, &names);
  if (n < 0) return std::string("cannot take the sockets of the service manager: ") + std::strerror(-n);
  std::optional<std::string> wrong;
  for (int k = 0; k < n; ++k) {
    const int fd = SD_LISTEN_FDS_START + k;
    const std::string name = names && names[k] ? names[k] : "";
    // Both 0 (wrong kind) and a negative error count as refusal. Testing wrong first keeps the
    // earliest complaint.
    if (!wrong && sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0)
      wrong = "the socket \"" + name + "\" the service manager passed is not a listening stream socket";
    if (!wrong && name == "web")
      wrong =
          "the service manager passed a socket named \"web\": the web console cannot take a socket, it listens where "
          "--web says itself (remove the web socket unit)";
    if (!wrong && name != "telnet" && name != "rlogin" && name != "ssh")
      wrong = "the service manager passed a socket named \"" + name +
              "\"; its FileDescriptorName= must be telnet, rlogin or ssh";
    // Runs even for a refused socket, so the list holds every descriptor passed.
    sockets.push_back({fd, name});
  }
  if (names) {
    for (int k = 0; k < n; ++k) std::free(names[k]);
    std::free(names);
  }
  return wrong;
}

void NotifyReady(const std::string& status) { sd_notify(0, ("READY=1\nSTATUS=" + status).c_str()); }

void NotifyReloading() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t usec = static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
  sd_notify(0, ("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec)).c_str());
}

void NotifyStopping() { sd_notify(0, "STOPPING=1"); }

std::chrono::milliseconds WatchdogInterval() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::chrono::milliseconds(0);
  // Halves and converts to milliseconds in one division: 30000000 microseconds / 2000 = 15000 ms.
  return std::chrono::milliseconds(usec / 2000);
}

void NotifyAlive() { sd_notify(0, "WATCHDOG=1"); }

}  // namespace vnode
