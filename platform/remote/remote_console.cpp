#include "platform/remote/remote_console.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "platform/posix/fd.h"
#include "platform/posix/wake_event.h"
#include "platform/remote/protocol.h"
#include "platform/screen/screen.h"

namespace pc::remote {
namespace {

// How often a changed screen is sent while someone watches, at most.
constexpr auto kFrameInterval = std::chrono::milliseconds(20);

struct Server {
  std::mutex m;
  std::string path;
  posix::Fd listen;
  // Made at the first start and kept: a Publish that races a Stop must
  // never write into a descriptor number that has been reused.
  std::unique_ptr<posix::WakeEvent> wake;
  struct Viewer {
    posix::Fd fd;
    bool framesWanted;
  };
  std::vector<Viewer> viewers;
  std::vector<std::string> pendingEvents;
  std::string lastPage;  // for viewers that come later
  std::vector<uint8_t> lastFrame;
  // The screen changed since the last frame was taken; set by the thread
  // that changed it, which wakes the server only when it sets it.
  std::atomic<bool> changed{true};
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
};

Server& S() {
  static Server s;
  return s;
}

void Wake() {
  if (S().wake) S().wake->Wake();
}

void ScreenChanged() {
  Server& s = S();
  if (!s.changed.load(std::memory_order_relaxed) && !s.changed.exchange(true, std::memory_order_acq_rel)) Wake();
}

std::vector<uint8_t> Snapshot() {
  int rows = std::min(screen::Rows(), kMaxRows);
  uint8_t start, end;
  int crow, ccol;
  screen::GetCursor(start, end, crow, ccol);
  std::vector<uint8_t> f;
  f.reserve(kFrameHeader + rows * kColumns * 2);
  f.push_back(kFrame);
  f.push_back(static_cast<uint8_t>(rows));
  f.push_back(static_cast<uint8_t>(crow));
  f.push_back(static_cast<uint8_t>(ccol));
  f.push_back((start & 0x20) ? 0 : 1);
  f.push_back(screen::BiosMode());
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      uint16_t cell = screen::Cell(r, c);
      f.push_back(static_cast<uint8_t>(cell & 0xFF));
      f.push_back(static_cast<uint8_t>(cell >> 8));
    }
  return f;
}

// A viewer that cannot keep up misses frames, never blocks the door; the
// next frame carries the whole screen again.
bool SendTo(int fd, const std::vector<uint8_t>& msg) {
  ssize_t w = ::send(fd, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  return w >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS;
}

std::vector<uint8_t> EventMessage(const std::string& text) {
  std::vector<uint8_t> m(1 + text.size());
  m[0] = kEvent;
  std::memcpy(m.data() + 1, text.data(), text.size());
  return m;
}

bool PeerIsOwner(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid() || cred.uid == 0;
}

// Sleeps until a viewer comes or speaks, an event is published, or (while
// someone watches) the screen changes: a door whose screen stays as it is
// costs its watchers nothing. Frames go at most every kFrameInterval.
void Serve() {
  Server& s = S();
  auto lastFrameAt = std::chrono::steady_clock::now() - kFrameInterval;
  while (!s.stop.load()) {
    std::vector<struct pollfd> fds;
    fds.push_back({s.listen.get(), POLLIN, 0});
    fds.push_back({s.wake->fd(), POLLIN, 0});
    bool anyScreen = false;
    {
      std::lock_guard<std::mutex> g(s.m);
      for (const Server::Viewer& v : s.viewers) {
        fds.push_back({v.fd.get(), POLLIN, 0});
        anyScreen |= v.framesWanted;
      }
    }
    int timeout = -1;
    if (anyScreen && s.changed.load(std::memory_order_acquire)) {
      const auto wait = lastFrameAt + kFrameInterval - std::chrono::steady_clock::now();
      timeout = static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(wait + std::chrono::microseconds(999)).count()));
    }
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) s.wake->Drain();
    std::lock_guard<std::mutex> g(s.m);
    if (fds[0].revents & POLLIN) {
      // Anyone else who connects is let go at once.
      posix::Fd v(::accept4(s.listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (v.valid() && PeerIsOwner(v.get())) {
        SendTo(v.get(), Snapshot());
        if (!s.lastPage.empty()) SendTo(v.get(), EventMessage(s.lastPage));
        s.viewers.push_back({std::move(v), true});
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      uint8_t msg[16];
      ssize_t n = ::recv(fds[i].fd, msg, sizeof msg, MSG_DONTWAIT);
      if (n > 0) {
        if (msg[0] == kKey && n >= 3) console::PushKey(msg[1], msg[2]);
        if (msg[0] == kWatchOnly)
          for (Server::Viewer& v : s.viewers)
            if (v.fd.get() == fds[i].fd) v.framesWanted = false;
        // A viewer that leaves with screens it has not read makes the first
        // read after it left fail with ECONNRESET; the keys it typed before
        // are still queued, and read on the next passes up to its end.
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR && errno != ECONNRESET)) {
        std::erase_if(s.viewers, [&](const Server::Viewer& v) { return v.fd.get() == fds[i].fd; });
      }
    }
    for (const std::string& e : s.pendingEvents)
      for (const Server::Viewer& v : s.viewers) SendTo(v.fd.get(), EventMessage(e));
    s.pendingEvents.clear();
    const auto now = std::chrono::steady_clock::now();
    if (anyScreen && now >= lastFrameAt + kFrameInterval && s.changed.exchange(false, std::memory_order_acq_rel)) {
      // Taken after the flag is cleared: a change made while it is taken
      // sets the flag again, and goes in the next frame.
      std::vector<uint8_t> f = Snapshot();
      lastFrameAt = now;
      if (f != s.lastFrame) {
        for (const Server::Viewer& v : s.viewers)
          if (v.framesWanted) SendTo(v.fd.get(), f);
        s.lastFrame = std::move(f);
      }
    } else if (!anyScreen) {
      s.lastFrame.clear();
    }
  }
}

// The socket's directory must be this user's alone: nobody else may swap
// the socket for one of their own.
std::string CheckOwnDirectory(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return "cannot use the directory " + dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (st.st_uid != ::geteuid()) return "the directory " + dir + " does not belong to this user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "the directory " + dir + " is writable by other users";
  return "";
}

// A directory above it must be as safe: another user who may rename or
// replace an entry there could move the private directory aside and put a
// console of their own in its place. Root's, or ours, and writable by
// others only when sticky (as /tmp is: there nobody renames what is not
// theirs).
std::string CheckDirectoryAbove(const std::string& dir, const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return "the directory " + dir + " above the socket belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
    return "the directory " + dir + " above the socket is writable by other users and not sticky";
  return "";
}

// "/a/b/c" gives "/", "/a", "/a/b".
std::vector<std::string> DirectoriesAbove(const std::string& dir) {
  std::vector<std::string> above{"/"};
  for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
    above.push_back(dir.substr(0, slash));
  return above;
}

// Every directory on the way to the socket, as named (where a link on the
// way must be root's or ours, its own directory being safe) and as it
// really lies.
std::string CheckDirectories(const std::string& path) {
  std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  if (dir.empty()) dir.assign(1, path.find('/') == 0 ? '/' : '.');
  if (std::string e = CheckOwnDirectory(dir); !e.empty()) return e;
  if (dir[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return std::string("cannot find the current directory: ") + std::strerror(errno);
    dir = std::string(cwd) + (dir == "." ? "" : "/" + dir);
  }
  std::vector<std::string> named = DirectoriesAbove(dir);
  named.push_back(dir);
  for (const std::string& d : named) {
    struct stat st;
    if (::lstat(d.c_str(), &st) != 0) return "cannot use the directory " + d + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return d + " on the way to the socket is a link of another user (uid " + std::to_string(st.st_uid) + ")";
    } else if (d != dir) {
      if (std::string e = CheckDirectoryAbove(d, st); !e.empty()) return e;
    }
  }
  char* real = ::realpath(dir.c_str(), nullptr);
  if (!real) return "cannot use the directory " + dir + ": " + std::strerror(errno);
  std::string realDir = real;
  std::free(real);
  if (realDir != dir) {
    if (std::string e = CheckOwnDirectory(realDir); !e.empty()) return e;
  }
  for (const std::string& d : DirectoriesAbove(realDir)) {
    if (d == realDir) continue;
    struct stat st;
    if (::stat(d.c_str(), &st) != 0) return "cannot use the directory " + d + ": " + std::strerror(errno);
    if (std::string e = CheckDirectoryAbove(d, st); !e.empty()) return e;
  }
  return "";
}

// Something already at the path: our own socket that nobody answers on is
// what a killed door leaves behind, and is replaced.
std::string ClearStale(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : path + ": " + std::strerror(errno);
  if (!S_ISSOCK(st.st_mode)) return path + " exists and is not a socket; refusing to replace it";
  if (st.st_uid != ::geteuid()) return path + " is a socket of another user; refusing to replace it";
  const posix::Fd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return std::string("cannot make a socket to try ") + path + ": " + std::strerror(errno);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool alive = ::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (alive) return path + " is in use by a running door";
  if (::unlink(path.c_str()) != 0) return "cannot remove the stale socket " + path + ": " + std::strerror(errno);
  return "";
}

}  // namespace

std::string Start(const std::string& path) {
  Server& s = S();
  if (s.running.load()) return "the console is already published";
  struct sockaddr_un addr {};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return "the socket path is empty or too long";
  if (std::string e = CheckDirectories(path); !e.empty()) return e;
  if (std::string e = ClearStale(path); !e.empty()) return e;

  if (!s.wake) s.wake = std::make_unique<posix::WakeEvent>();
  if (!s.wake->valid()) {
    const int why = s.wake->error();
    s.wake = nullptr;
    return std::string("cannot make a wake-up event: ") + std::strerror(why);
  }
  posix::Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::string("cannot make a socket: ") + std::strerror(errno);
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  mode_t old = ::umask(0177);
  int b = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (b != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 8) != 0)
    return "cannot publish the console on " + path + ": " + std::strerror(errno);
  s.path = path;
  s.listen = std::move(fd);
  s.stop = false;
  s.changed = true;
  screen::SetChangeListener(&ScreenChanged);
  s.running = true;
  s.thread = std::thread(Serve);
  return "";
}

bool Running() { return S().running.load(); }

void Publish(const std::string& event) {
  Server& s = S();
  if (!s.running.load()) return;
  {
    std::lock_guard<std::mutex> g(s.m);
    if (event.rfind("page ", 0) == 0) s.lastPage = event;
    s.pendingEvents.push_back(event);
  }
  Wake();
}

void Stop(int exitCode) {
  Server& s = S();
  if (!s.running.exchange(false)) return;
  s.stop = true;
  screen::SetChangeListener(nullptr);
  Wake();
  if (s.thread.joinable()) s.thread.join();
  std::vector<uint8_t> frame = Snapshot();
  std::vector<uint8_t> ended{kEnded};
  for (int i = 0; i < 4; ++i) ended.push_back(static_cast<uint8_t>(static_cast<uint32_t>(exitCode) >> (8 * i)));
  for (const Server::Viewer& v : s.viewers) {
    if (v.framesWanted) SendTo(v.fd.get(), frame);
    SendTo(v.fd.get(), ended);
  }
  s.viewers.clear();
  s.listen.Reset();
  ::unlink(s.path.c_str());
}

}  // namespace pc::remote
