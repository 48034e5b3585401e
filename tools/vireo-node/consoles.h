// Where the consoles of doors started from drop files are published. A BBS
// starts those doors with nothing but the caller's line; the sysop reaches
// the door's console through a socket in one private directory of their
// own, the same for every run, so that `watch` and `attach` find it unasked:
//   $XDG_RUNTIME_DIR/vireo  when XDG_RUNTIME_DIR is a directory of this user's alone
//   /tmp/vireo-UID           otherwise
// Another user may have made /tmp/vireo-UID first, or put a link there; a
// run then publishes in a fresh directory of its own, /tmp/vireo-UID-XXXXXX,
// and names it.
#pragma once

#include <optional>
#include <string>

namespace vnode {

std::string DropFileConsoleDir();
// Makes the directory (mode 0700) when it is missing. Error text when it
// cannot be made, or when it is not a directory of this user's alone.
std::optional<std::string> PrepareConsoleDir(const std::string& dir);
// Error text when the directory is there but not a directory of this
// user's alone; nothing when it is, or is not there.
std::optional<std::string> CheckConsoleDir(const std::string& dir);
// A new directory of this user's alone for the consoles of one run, when
// the usual one cannot be used; error text when none can be made.
std::optional<std::string> MakeOwnConsoleDir(std::string& dir);
// What follows a refusal of the drop-file console directory in watch and
// attach: where the doors publish instead, and the command (`how`, with
// DIR) that reaches them there.
std::string ConsolesElsewhere(const std::string& how);
// DIR/console-N.sock, or DIR/console-N-PID.sock while a running door of the
// same node number (another BBS's, say) holds that one.
std::string FreeConsoleSocket(const std::string& dir, int node);
// A word the shell passes on as it is: quoted when it needs to be.
std::string ShellQuote(const std::string& word);

}  // namespace vnode
