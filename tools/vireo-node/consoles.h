// Where the consoles of doors started from drop files are published. A BBS
// starts those doors with nothing but the caller's line; the sysop reaches
// the door's console through a socket in one private directory of their
// own, the same for every run, so that `watch` and `attach` find it unasked:
//   $XDG_RUNTIME_DIR/vireo  when XDG_RUNTIME_DIR is a directory of this user's alone
//   /tmp/vireo-UID           otherwise
#pragma once

#include <optional>
#include <string>

namespace vnode {

std::string DropFileConsoleDir();
// Makes the directory (mode 0700) when it is missing. Error text when it
// cannot be made, or when it is not a directory of this user's alone.
std::optional<std::string> PrepareConsoleDir(const std::string& dir);
// DIR/console-N.sock, or DIR/console-N-PID.sock while a running door of the
// same node number (another BBS's, say) holds that one.
std::string FreeConsoleSocket(const std::string& dir, int node);
// A word the shell passes on as it is: quoted when it needs to be.
std::string ShellQuote(const std::string& word);

}  // namespace vnode
