// vireo-node attach and watch: the door's local console from another
// terminal, and an alert when any node starts paging.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "platform/clock/clock.h"
#include "platform/remote/protocol.h"
#include "platform/screen/screen.h"
#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/consoles.h"
#include "tools/vireo-node/node.h"

namespace vnode {
namespace {

constexpr uint8_t kDetachKey = 0x1D;  // Ctrl-]: never passed to the door

std::atomic<int> gDoorFd{-1};
std::atomic<bool> gDetach{false};

int ConnectTo(const std::string& path, std::string& error, bool& foreign) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    error = "the socket path is too long";
    ::close(fd);
    return -1;
  }
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = "cannot attach to " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  // Whoever serves the socket gets the sysop's keys: only a door of this
  // user (or root's) may. The path alone proves nothing, since a directory
  // on the way may have been changed under it.
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    error = "cannot tell who serves " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (cred.uid != ::geteuid() && cred.uid != 0) {
    error = path + " is served by uid " + std::to_string(cred.uid) + ", neither you nor root; not attached";
    foreign = true;
    ::close(fd);
    return -1;
  }
  return fd;
}

void SendKey(uint8_t ch, uint8_t scan) {
  if (ch == kDetachKey) {
    gDetach = true;
    return;
  }
  uint8_t msg[3] = {pc::remote::kKey, ch, scan};
  int fd = gDoorFd.load();
  if (fd >= 0) (void)!::send(fd, msg, sizeof msg, MSG_NOSIGNAL);
}

// The viewer's own video memory shows what the door's shows.
void ShowFrame(const uint8_t* f, ssize_t n) {
  int rows = f[1];
  if (n < pc::remote::kFrameHeader + rows * pc::remote::kColumns * 2) return;
  uint16_t seg = pc::screen::DisplayedSegment();
  const uint8_t* cells = f + pc::remote::kFrameHeader;
  for (int i = 0; i < rows * pc::remote::kColumns; ++i)
    pc::screen::WriteWord(seg, static_cast<uint32_t>(i * 2), static_cast<uint16_t>(cells[2 * i] | (cells[2 * i + 1] << 8)));
  pc::screen::SetCursorShape(f[4] ? 6 : 0x20, f[4] ? 7 : 0);
  pc::screen::SetCursorPosition(f[2], f[3]);
}

std::string SocketOfNode(const std::string& dir, int node) { return dir + "/console-" + std::to_string(node) + ".sock"; }

}  // namespace

std::string ConsoleSocketPath(const std::string& dir, int node) { return SocketOfNode(dir, node); }

namespace {

constexpr Option kAttachOptions[] = {
    {"node", "N", CheckNodeNumber, "the console of node N, in DIR or the drop-file console directory"},
};

int CmdAttach(const CommandLine& line) {
  const Args& args = line.operands;
  std::string path;
  if (!line.Has("node") && args.size() == 1) {
    path = args[0];
  } else if (line.Has("node")) {
    path = SocketOfNode(args.size() == 1 ? args[0] : DropFileConsoleDir(), NodeNumberOf(line.Value("node")));
  } else {
    return Usage(kAttachCommand);
  }
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "vireo-node attach: needs a terminal\n");
    return 1;
  }
  std::string err;
  bool foreign = false;
  int fd = ConnectTo(path, err, foreign);
  if (fd < 0) {
    std::fprintf(stderr, "vireo-node attach: %s\n", err.c_str());
    return 1;
  }
  std::vector<uint8_t> buf(pc::remote::kMaxPacket + 64);
  ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
  if (n < pc::remote::kFrameHeader || buf[0] != pc::remote::kFrame) {
    std::fprintf(stderr, "vireo-node attach: %s did not answer like a door's console\n", path.c_str());
    return 1;
  }
  ::setenv("VIREO_ROWS", std::to_string(buf[1]).c_str(), 1);
  ::setenv("VIREO_VIDEO", buf[5] == 7 ? "mda" : "vga", 1);
  ::setenv("VIREO_CONSOLE", "tty", 1);
  ::unsetenv("VIREO_SCREEN_DUMP");
  pc::clock::Init();
  gDoorFd = fd;
  pc::screen::SetKeySink(&SendKey);
  pc::screen::Init();
  ShowFrame(buf.data(), n);

  std::string farewell = "vireo-node: detached; the door goes on";
  while (!gDetach.load()) {
    struct pollfd p {fd, POLLIN, 0};
    int r = ::poll(&p, 1, 100);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) continue;
    n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) {
      farewell = "vireo-node: the door has ended";
      break;
    }
    if (buf[0] == pc::remote::kFrame) ShowFrame(buf.data(), n);
    else if (buf[0] == pc::remote::kEnded && n >= 5) {
      int32_t code = static_cast<int32_t>(buf[1] | (buf[2] << 8) | (buf[3] << 16) | (static_cast<uint32_t>(buf[4]) << 24));
      farewell = "vireo-node: the door has ended with exit code " + std::to_string(code);
      break;
    }
  }
  pc::screen::SetKeySink(nullptr);
  pc::screen::Shutdown();
  gDoorFd = -1;
  ::close(fd);
  std::printf("%s\n", farewell.c_str());
  return 0;
}

// The handle as page.ini has it, without its colour codes.
std::string Plain(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '@' && i + 1 < s.size() && (s[i + 1] == 'X' || s[i + 1] == 'x')) {
      i += 3;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 32 || c == 127) {
      out += '?';  // nothing from page.ini drives the sysop's terminal
    } else if (c < 128) {
      out += static_cast<char>(c);
    } else {
      out += pc::screen::Cp437ToUtf8(c);
    }
  }
  return out;
}

void Alert(const std::string& node, const std::string& op, const std::string& rawHandle) {
  std::string handle = Plain(rawHandle);
  std::printf("\a*** node %s: the caller is paging operator %s (%s) ***\n", node.c_str(), op.c_str(), handle.c_str());
  std::fflush(stdout);
  // A desktop notification where the desktop offers one; the handle goes in
  // as an argument, never through a shell.
  pid_t pid = ::fork();
  if (pid == 0) {
    std::string body = "Node " + node + ": the caller is paging " + handle;
    int nul = ::open("/dev/null", O_RDWR);
    ::dup2(nul, 1);
    ::dup2(nul, 2);
    execlp("notify-send", "notify-send", "Vireo pager", body.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) ::waitpid(pid, nullptr, 0);
}

int CmdWatch(const CommandLine& line) {
  const Args& args = line.operands;
  // Without a directory: the doors started from drop files, whose console
  // directory is made now if no door has made it yet.
  std::string dir = args.empty() ? DropFileConsoleDir() : args[0];
  if (args.empty())
    if (auto e = PrepareConsoleDir(dir)) {
      std::fprintf(stderr, "vireo-node watch: %s\n", e->c_str());
      return 1;
    }
  std::printf("vireo-node: watching the doors of %s for pages (Ctrl-C ends)\n", dir.c_str());
  std::fflush(stdout);
  std::map<std::string, int> doors;  // socket path -> connection
  std::set<std::string> refused;     // served by another user
  std::vector<uint8_t> buf(pc::remote::kMaxPacket + 64);
  for (;;) {
    if (DIR* d = ::opendir(dir.c_str())) {
      while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind("console-", 0) != 0 || name.size() < 13 || name.substr(name.size() - 5) != ".sock") continue;
        std::string path = dir + "/" + name;
        if (doors.count(path)) continue;
        std::string err;
        bool foreign = false;
        int fd = ConnectTo(path, err, foreign);
        if (fd >= 0) {
          uint8_t watch = pc::remote::kWatchOnly;
          (void)!::send(fd, &watch, 1, MSG_NOSIGNAL);
          doors[path] = fd;
        } else if (foreign && refused.insert(path).second) {
          std::fprintf(stderr, "vireo-node watch: %s\n", err.c_str());  // once: it is looked at every second
        }
      }
      ::closedir(d);
    } else {
      std::fprintf(stderr, "vireo-node watch: cannot read %s: %s\n", dir.c_str(), std::strerror(errno));
      return 1;
    }
    std::vector<struct pollfd> fds;
    std::vector<std::string> paths;
    for (auto& [p, fd] : doors) {
      fds.push_back({fd, POLLIN, 0});
      paths.push_back(p);
    }
    int r = ::poll(fds.data(), fds.size(), 1000);
    if (r < 0 && errno != EINTR) return 1;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(fds[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n <= 0 || buf[0] == pc::remote::kEnded) {
        ::close(fds[i].fd);
        doors.erase(paths[i]);
        continue;
      }
      if (buf[0] != pc::remote::kEvent) continue;
      std::string ev(reinterpret_cast<char*>(buf.data()) + 1, static_cast<size_t>(n - 1));
      if (ev.rfind("page ", 0) != 0) continue;
      // "page NODE OPERATOR HANDLE"
      std::string rest = ev.substr(5);
      auto s1 = rest.find(' ');
      auto s2 = s1 == std::string::npos ? s1 : rest.find(' ', s1 + 1);
      std::string node = rest.substr(0, s1);
      std::string op = s1 == std::string::npos ? "" : rest.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
      std::string handle = s2 == std::string::npos ? "" : rest.substr(s2 + 1);
      Alert(node, op, handle);
    }
  }
}

}  // namespace

const Command kAttachCommand = {
    .name = "attach",
    .synopsis = "PATH | attach --node N [DIR]   (Ctrl-] detaches)",
    .options = kAttachOptions,
    .maxOperands = 1,
    .run = CmdAttach,
};
const Command kWatchCommand = {.name = "watch", .synopsis = "[DIR]", .maxOperands = 1, .run = CmdWatch};

}  // namespace vnode
