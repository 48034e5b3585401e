// Reaching a door's published console safely: whoever serves the socket
// gets the sysop's keys, so only a door of this user (or root's) may.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/posix/fd.h"

namespace vnode::hub {

// A connection to a door's console socket, or why there is none.
struct ConsoleConnection {
  pc::posix::Fd fd;
  std::string error;
  bool foreign = false;  // served by another user
  pid_t peer = 0;        // the door's process
};

// Connects and checks who serves the socket (SO_PEERCRED): this user or
// root. The path alone proves nothing, since a directory on the way may
// have been changed under it.
ConsoleConnection ConnectConsole(const std::string& path);

// The checks of a console the hub finds in a directory it follows, before
// it connects: the directory is this user's and nobody else may write in
// it, the socket is a socket of this user's that only this user may use.
// What is wrong, or nothing.
std::optional<std::string> CheckConsoleDirectory(const std::string& dir);
std::optional<std::string> CheckConsoleSocket(const std::string& path);

// "console-N.sock" or "console-N-PID.sock" (a door whose usual name another
// door of the same node number held): N, or 0 for any other name.
int ConsoleSocketNode(const std::string& name);

}  // namespace vnode::hub
