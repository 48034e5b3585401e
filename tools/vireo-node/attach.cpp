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
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/posix/fd.h"
#include "platform/posix/wake_event.h"
#include "platform/remote/protocol.h"
#include "platform/screen/screen.h"
#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/consoles.h"
#include "tools/vireo-node/hub/console_socket.h"
#include "tools/vireo-node/node.h"

namespace vnode {
namespace {

constexpr uint8_t kDetachKey = 0x1D;  // Ctrl-]: never passed to the door

using Connection = hub::ConsoleConnection;

Connection ConnectTo(const std::string& path) { return hub::ConnectConsole(path); }

// ---- attach ----------------------------------------------------------------

// The viewer's side of an attached console: the keys typed here go to the
// door on the renderer's thread, and Ctrl-] wakes the foreground, which
// then lets go.
struct Viewer {
  std::atomic<int> doorFd{-1};
  std::atomic<bool> detach{false};
  pc::posix::WakeEvent detached;
};

Viewer& V() {
  static Viewer v;
  return v;
}

void SendKey(uint8_t ch, uint8_t scan) {
  if (ch == kDetachKey) {
    V().detach = true;
    V().detached.Wake();
    return;
  }
  uint8_t msg[4] = {pc::remote::kKey, ch, scan, pc::remote::kSourceAttach};
  int fd = V().doorFd.load();
  if (fd >= 0) (void)!::send(fd, msg, sizeof msg, MSG_NOSIGNAL);
}

// The viewer's own video memory shows what the door's shows.
void ShowFrame(const uint8_t* f, ssize_t n) {
  int rows = f[1];
  if (n < pc::remote::kFrameHeader + rows * pc::remote::kColumns * 2) return;
  uint16_t seg = pc::screen::DisplayedSegment();
  const uint8_t* cells = f + pc::remote::kFrameHeader;
  for (int i = 0; i < rows * pc::remote::kColumns; ++i)
    pc::screen::WriteWord(seg, static_cast<uint32_t>(i * 2),
                          static_cast<uint16_t>(cells[2 * i] | (cells[2 * i + 1] << 8)));
  pc::screen::SetCursorShape(f[4] ? 6 : 0x20, f[4] ? 7 : 0);
  pc::screen::SetCursorPosition(f[2], f[3]);
}

// The socket attach names: PATH, or --node N [DIR].
std::optional<std::string> AttachPath(const CommandLine& line) {
  const Args& args = line.operands;
  if (line.Has("node"))
    return ConsoleSocketPath(args.size() == 1 ? args[0] : DropFileConsoleDir(), NodeNumberOf(line.Value("node")));
  if (args.size() == 1) return args[0];
  return std::nullopt;
}

// The door's console on this terminal, laid out as the first frame says
// (its rows, a colour or a monochrome adapter), with this terminal's keys
// going to the door. Returns what the screen says about the terminal.
std::vector<std::string> StartViewer(int doorFd, const std::vector<uint8_t>& frame, ssize_t n) {
  ::setenv("VIREO_ROWS", std::to_string(frame[1]).c_str(), 1);
  ::setenv("VIREO_VIDEO", frame[5] == 7 ? "mda" : "vga", 1);
  ::setenv("VIREO_CONSOLE", "tty", 1);
  ::unsetenv("VIREO_SCREEN_DUMP");
  pc::clock::Init();
  V().doorFd = doorFd;
  pc::screen::SetKeySink(&SendKey);
  std::vector<std::string> notes = pc::screen::Init();
  ShowFrame(frame.data(), n);
  return notes;
}

// What the screen says about the terminal at the end.
std::vector<std::string> StopViewer() {
  pc::screen::SetKeySink(nullptr);
  std::vector<std::string> notes = pc::screen::Shutdown();
  V().doorFd = -1;
  return notes;
}

// Shows the screens the door sends until it ends or the sysop detaches;
// returns what to tell the sysop then.
std::string FollowDoor(int doorFd, std::vector<uint8_t>& buf) {
  // Without a wake-up for Ctrl-], a look every 100 ms.
  const int timeout = V().detached.valid() ? -1 : 100;
  while (!V().detach.load()) {
    struct pollfd fds[2] = {{doorFd, POLLIN, 0}, {V().detached.fd(), POLLIN, 0}};
    const int r = ::poll(fds, 2, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 || (r > 0 && !(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))) continue;
    ssize_t n = ::recv(doorFd, buf.data(), buf.size(), 0);
    if (n <= 0) return "vireo-node: the door has ended";
    if (buf[0] == pc::remote::kFrame) {
      ShowFrame(buf.data(), n);
    } else if (buf[0] == pc::remote::kEnded && n >= 5) {
      int32_t code =
          static_cast<int32_t>(buf[1] | (buf[2] << 8) | (buf[3] << 16) | (static_cast<uint32_t>(buf[4]) << 24));
      return "vireo-node: the door has ended with exit code " + std::to_string(code);
    }
  }
  return "vireo-node: detached; the door goes on";
}

constexpr Option kAttachOptions[] = {
    {"node", "N", CheckNodeNumber, "the console of node N, in DIR or the drop-file console directory"},
};

int CmdAttach(const CommandLine& line) {
  const std::optional<std::string> named = AttachPath(line);
  if (!named) return Usage(kAttachCommand);
  const std::string& path = *named;
  if (line.Has("node") && line.operands.empty())
    if (auto e = CheckConsoleDir(DropFileConsoleDir())) {
      std::fprintf(stderr, "vireo-node attach: %s%s\n", e->c_str(),
                   ConsolesElsewhere("vireo-node attach --node " + line.Value("node") + " DIR").c_str());
      return 1;
    }
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "vireo-node attach: needs a terminal\n");
    return 1;
  }
  Connection door = ConnectTo(path);
  if (!door.fd.valid()) {
    std::fprintf(stderr, "vireo-node attach: %s\n", door.error.c_str());
    return 1;
  }
  std::vector<uint8_t> buf(pc::remote::kMaxPacket + 64);
  ssize_t n = ::recv(door.fd.get(), buf.data(), buf.size(), 0);
  if (n < pc::remote::kFrameHeader || buf[0] != pc::remote::kFrame) {
    std::fprintf(stderr, "vireo-node attach: %s did not answer like a door's console\n", path.c_str());
    return 1;
  }
  // What the screen says goes out once the terminal is not drawn on.
  std::vector<std::string> notes = StartViewer(door.fd.get(), buf, n);
  const auto say = [&notes] {
    for (const std::string& note : notes) std::fprintf(stderr, "%s\n", note.c_str());
    notes.clear();
  };
  if (!pc::screen::HasTerminal()) say();
  const std::string farewell = FollowDoor(door.fd.get(), buf);
  for (std::string& note : StopViewer()) notes.push_back(std::move(note));
  say();
  std::printf("%s\n", farewell.c_str());
  return 0;
}

// ---- watch -------------------------------------------------------------------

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

// "page NODE OPERATOR HANDLE", as a door publishes it.
struct PageEvent {
  std::string node;
  std::string op;
  std::string handle;
};

std::optional<PageEvent> ParsePage(const std::string& ev) {
  if (ev.rfind("page ", 0) != 0) return std::nullopt;
  std::string rest = ev.substr(5);
  auto s1 = rest.find(' ');
  auto s2 = s1 == std::string::npos ? s1 : rest.find(' ', s1 + 1);
  PageEvent p;
  p.node = rest.substr(0, s1);
  p.op = s1 == std::string::npos ? "" : rest.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
  p.handle = s2 == std::string::npos ? "" : rest.substr(s2 + 1);
  return p;
}

void Alert(const PageEvent& page) {
  std::string handle = Plain(page.handle);
  std::printf("\a*** node %s: the caller is paging operator %s (%s) ***\n", page.node.c_str(), page.op.c_str(),
              handle.c_str());
  std::fflush(stdout);
  // A desktop notification where the desktop offers one; the handle goes in
  // as an argument, never through a shell.
  pid_t pid = ::fork();
  if (pid == 0) {
    std::string body = "Node " + page.node + ": the caller is paging " + handle;
    int nul = ::open("/dev/null", O_RDWR);
    ::dup2(nul, 1);
    ::dup2(nul, 2);
    execlp("notify-send", "notify-send", "Vireo pager", body.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) ::waitpid(pid, nullptr, 0);
}

// The consoles watch is connected to, by socket path, and those it was
// refused (said once: the directory is looked at every second).
struct Watched {
  std::map<std::string, pc::posix::Fd> doors;
  std::set<std::string> refused;
};

bool IsConsoleSocketName(const std::string& name) {
  return name.rfind("console-", 0) == 0 && name.size() >= 13 && name.substr(name.size() - 5) == ".sock";
}

// Connects to every console in dir that is not watched yet. False when dir
// cannot be read, with why.
bool ConnectNewDoors(const std::string& dir, Watched& w, std::string& error) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    error = "cannot read " + dir + ": " + std::strerror(errno);
    return false;
  }
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!IsConsoleSocketName(name)) continue;
    const std::string path = dir + "/" + name;
    if (w.doors.count(path)) continue;
    Connection c = ConnectTo(path);
    if (c.fd.valid()) {
      uint8_t watch = pc::remote::kWatchOnly;
      (void)!::send(c.fd.get(), &watch, 1, MSG_NOSIGNAL);
      w.doors[path] = std::move(c.fd);
    } else if (c.foreign && w.refused.insert(path).second) {
      std::fprintf(stderr, "vireo-node watch: %s\n", c.error.c_str());
    }
  }
  ::closedir(d);
  return true;
}

// Waits up to a second for what the watched doors send and acts on it: a
// page is an alert, a door that ends is let go. False when the wait
// itself fails, with why.
bool TakeEvents(Watched& w, std::vector<uint8_t>& buf, std::string& error) {
  std::vector<struct pollfd> fds;
  std::vector<std::string> paths;
  for (auto& [path, fd] : w.doors) {
    fds.push_back({fd.get(), POLLIN, 0});
    paths.push_back(path);
  }
  if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) {
    error = std::string("cannot wait for the doors: ") + std::strerror(errno);
    return false;
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::recv(fds[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n <= 0 || buf[0] == pc::remote::kEnded) {
      w.doors.erase(paths[i]);
      continue;
    }
    if (buf[0] != pc::remote::kEvent) continue;
    if (auto page = ParsePage(std::string(reinterpret_cast<char*>(buf.data()) + 1, static_cast<size_t>(n - 1))))
      Alert(*page);
  }
  return true;
}

int CmdWatch(const CommandLine& line) {
  const Args& args = line.operands;
  // Without a directory: the doors started from drop files, whose console
  // directory is made now if no door has made it yet.
  std::string dir = args.empty() ? DropFileConsoleDir() : args[0];
  if (args.empty())
    if (auto e = PrepareConsoleDir(dir)) {
      std::fprintf(stderr, "vireo-node watch: %s%s\n", e->c_str(), ConsolesElsewhere("vireo-node watch DIR").c_str());
      return 1;
    }
  Watched watched;
  std::vector<uint8_t> buf(pc::remote::kMaxPacket + 64);
  // A directory that cannot be watched is said before watching is claimed.
  std::string error;
  if (!ConnectNewDoors(dir, watched, error)) {
    std::fprintf(stderr, "vireo-node watch: %s\n", error.c_str());
    return 1;
  }
  std::printf("vireo-node: watching the doors of %s for pages (Ctrl-C ends)\n", dir.c_str());
  std::fflush(stdout);
  while (TakeEvents(watched, buf, error) && ConnectNewDoors(dir, watched, error)) {
  }
  std::fprintf(stderr, "vireo-node watch: %s\n", error.c_str());
  return 1;
}

}  // namespace

std::string ConsoleSocketPath(const std::string& dir, int node) {
  return dir + "/console-" + std::to_string(node) + ".sock";
}

const Command kAttachCommand = {
    .name = "attach",
    .synopsis = "PATH | attach --node N [DIR]   (Ctrl-] detaches)",
    .options = kAttachOptions,
    .maxOperands = 1,
    .run = CmdAttach,
};
const Command kWatchCommand = {.name = "watch", .synopsis = "[DIR]", .maxOperands = 1, .run = CmdWatch};

}  // namespace vnode
