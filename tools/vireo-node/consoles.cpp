/*
 * Picks and vets the directory where a drop-file door's console socket goes, and names the socket
 * inside it. A door run takes the path from DropFileConsoleDir, has PrepareConsoleDir make and
 * check it, then asks FreeConsoleSocket for a name; if that place is refused, MakeOwnConsoleDir
 * supplies a fresh one. Functions returning an optional string give the error text, and nullopt
 * means success. Nothing is remembered between calls: the environment and the file system are read
 * anew.
 */
#include "tools/vireo-node/consoles.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/fd.h"
#include "tools/vireo-node/commands.h"

namespace vnode {
namespace {

bool PrivateDirectory(const std::string& dir) {
  struct stat st;
  // lstat does not follow a link, so a link to a private directory fails S_ISDIR. Any group or
  // other bit refuses: 0700 passes, 0750 does not.
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Only a completed connect counts. A socket file left behind by a door that has ended refuses the
// connection, so its name can be used again.
bool SocketAnswers(const std::string& path) {
  struct sockaddr_un addr {};
  if (path.size() >= sizeof addr.sun_path) return false;
  const pc::posix::Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

std::string DropFileConsoleDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && PrivateDirectory(runtime)) return std::string(runtime) + "/vireo";
  return "/tmp/vireo-" + std::to_string(::geteuid());
}

std::optional<std::string> PrepareConsoleDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot make the console directory " + dir + ": " + std::strerror(errno);
  // Anyone who could write there could put a socket of their own in the
  // door's place and read what the sysop types.
  if (!PrivateDirectory(dir)) return dir + " is not a directory of this user's alone (mode 0700)";
  return std::nullopt;
}

std::optional<std::string> CheckConsoleDir(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || PrivateDirectory(dir)) return std::nullopt;
  return dir + " is not a directory of this user's alone (mode 0700)";
}

std::optional<std::string> MakeOwnConsoleDir(std::string& dir) {
  std::string name = "/tmp/vireo-" + std::to_string(::geteuid()) + "-XXXXXX";
  // mkdtemp writes the final name over the X's in place; `dir` is set only once the mode is right
  // too.
  if (!::mkdtemp(name.data())) return "cannot make a directory for the console: " + std::string(std::strerror(errno));
  // Whatever the umask left of mkdtemp's mode, the viewer needs all of it.
  if (::chmod(name.c_str(), 0700) != 0) {
    // Saved first, since rmdir may overwrite errno.
    const int why = errno;
    ::rmdir(name.c_str());
    return "cannot give " + name + " mode 0700: " + std::strerror(why);
  }
  dir = name;
  return std::nullopt;
}

std::string ConsolesElsewhere(const std::string& how) {
  return "; a door started from a drop file then publishes its console in a directory of its own and names it as it "
         "starts: " +
         how;
}

std::string FreeConsoleSocket(const std::string& dir, int node) {
  std::string usual = ConsoleSocketPath(dir, node);
  if (!SocketAnswers(usual)) return usual;
  // For node 2 and process 4711 this gives console-2-4711.sock.
  return dir + "/console-" + std::to_string(node) + "-" + std::to_string(::getpid()) + ".sock";
}

std::string ShellQuote(const std::string& word) {
  if (!word.empty() &&
      word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+:,@%=") ==
          std::string::npos)
    return word;
  // Inside single quotes only the quote itself is special: it closes the string, adds an escaped
  // quote and opens it again, so it's becomes 'it'\''s'. An empty word becomes ''.
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace vnode
