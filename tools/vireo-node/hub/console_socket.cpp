#include "tools/vireo-node/hub/console_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vnode::hub {

ConsoleConnection ConnectConsole(const std::string& path) {
  ConsoleConnection c;
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    c.error = "the socket path is too long";
    return c;
  }
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  pc::posix::Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    c.error = "cannot make a socket to attach to " + path + ": " + std::strerror(errno);
    return c;
  }
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    c.error = "cannot attach to " + path + ": " + std::strerror(errno);
    return c;
  }
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    c.error = "cannot tell who serves " + path + ": " + std::strerror(errno);
    return c;
  }
  if (cred.uid != ::geteuid() && cred.uid != 0) {
    c.error = path + " is served by uid " + std::to_string(cred.uid) + ", neither you nor root; not attached";
    c.foreign = true;
    return c;
  }
  c.peer = cred.pid;
  c.fd = std::move(fd);
  return c;
}

std::optional<std::string> CheckConsoleDirectory(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return "cannot use the directory " + dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (st.st_uid != ::geteuid()) return "the directory " + dir + " does not belong to this user";
  // Anyone who could write there could put a socket of their own in a
  // door's place and read what the sysop types.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "the directory " + dir + " is writable by other users";
  return std::nullopt;
}

std::optional<std::string> CheckConsoleSocket(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "cannot use " + path + ": " + std::strerror(errno);
  if (!S_ISSOCK(st.st_mode)) return path + " is not a socket";
  if (st.st_uid != ::geteuid()) return path + " belongs to uid " + std::to_string(st.st_uid) + ", not to this user";
  if (st.st_mode & 077) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return path + " may be used by other users (mode " + mode + ")";
  }
  return std::nullopt;
}

int ConsoleSocketNode(const std::string& name) {
  constexpr std::string_view kStem = "console-", kEnd = ".sock";
  if (name.size() <= kStem.size() + kEnd.size() || name.compare(0, kStem.size(), kStem) != 0 ||
      name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
    return 0;
  const std::string middle = name.substr(kStem.size(), name.size() - kStem.size() - kEnd.size());
  const size_t dash = middle.find('-');
  const std::string number = middle.substr(0, dash);
  const std::string pid = dash == std::string::npos ? "1" : middle.substr(dash + 1);
  auto digits = [](const std::string& s) {
    return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(number) || !digits(pid)) return 0;
  const int n = std::stoi(number);
  return n >= 1 && n <= 255 ? n : 0;
}

}  // namespace vnode::hub
