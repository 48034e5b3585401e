#include "tools/vireo-node/launch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/settings/settings.h"
#include "tools/vireo-node/held_signals.h"
#include "tools/vireo-node/node.h"

namespace vnode {

std::optional<std::string> GivenConsoleSocket() {
  const char* mode = std::getenv("VIREO_CONSOLE");
  const char* at = mode ? std::strstr(mode, "socket:") : nullptr;
  if (!at) return std::nullopt;
  return std::string(at + 7);
}

std::string FindDoor(const std::string& door) {
  if (door.find('/') != std::string::npos) return door;
  const std::string candidates[] = {DoorDir() + "/" + door, ProgramDir() + "/" + door};
  for (const std::string& c : candidates)
    if (::access(c.c_str(), X_OK) == 0) return c;
  return door;  // left to the PATH
}

namespace {

// The door's side of the launch, in the child.

// SYSTEM=C:\ and the node directory as drive C: (or the node's own drive).
void SetDrives(const DoorLaunch& l) {
  const std::string drive(1, l.nodeDrive);
  ::setenv("SYSTEM", (drive + ":\\").c_str(), 1);
  ::setenv(("VIREO_DRIVE_" + drive).c_str(), l.nodeDir.c_str(), 1);
  if (l.nodeDrive != 'C') ::setenv("VIREO_DRIVE_C", l.cwd.c_str(), 1);
}

// A caller line, when there is one, is handed to the door as descriptor 3
// and named in the VIREO_COMn setting.
void HandOverLine(const DoorLaunch& l) {
  if (l.fd >= 0) {
    if (l.fd != 3) {
      ::dup2(l.fd, 3);
      ::close(l.fd);
    } else {
      ::fcntl(3, F_SETFD, ::fcntl(3, F_GETFD) & ~FD_CLOEXEC);
    }
  }
  if (!l.comVar.empty()) {
    auto eq = l.comVar.find('=');
    ::setenv(l.comVar.substr(0, eq).c_str(), l.comVar.substr(eq + 1).c_str(), 1);
  }
}

// The console goes on the socket as well as wherever VIREO_CONSOLE puts it,
// unless that names a socket already.
void PublishConsole(const DoorLaunch& l) {
  ::setenv("VIREO_BBS", l.bbsIsUs ? "vireo-node" : "other", 1);
  if (l.consoleSocket.empty() || GivenConsoleSocket()) return;
  const char* mode = std::getenv("VIREO_CONSOLE");
  const std::string base = mode && *mode ? mode : "auto";
  ::setenv("VIREO_CONSOLE", (base + ",socket:" + l.consoleSocket).c_str(), 1);
}

}  // namespace

std::string PublishedConsole(const DoorLaunch& l) {
  const char* mode = std::getenv("VIREO_CONSOLE");
  if (!mode || std::string_view(mode).find("socket:") == std::string_view::npos) return l.consoleSocket;
  pc::settings::ConsoleSetting named;
  return pc::settings::ParseConsole(mode, named) ? std::string(named.socket) : std::string();
}

// Starts the door as the BBS does: in the given working directory, with the
// node number as its only argument.
pid_t SpawnDoor(const DoorLaunch& l) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(l.cwd.c_str()) != 0) {
    std::fprintf(stderr, "vireo-node: cannot enter %s: %s\n", l.cwd.c_str(), std::strerror(errno));
    _exit(127);
  }
  SetDrives(l);
  HandOverLine(l);
  PublishConsole(l);
  std::string nodeArg = std::to_string(l.node);
  execlp(l.door.c_str(), l.door.c_str(), nodeArg.c_str(), static_cast<char*>(nullptr));
  std::fprintf(stderr, "vireo-node: cannot start the door %s: %s\n", l.door.c_str(), std::strerror(errno));
  _exit(127);
}

int WaitDoor(pid_t pid) {
  HeldSignals::PassTo(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  HeldSignals::PassTo(0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace vnode
