#include "platform/remote/remote_console.h"

#include <fcntl.h>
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
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "platform/posix/fd.h"
#include "platform/posix/wake_event.h"
#include "platform/remote/protocol.h"
#include "platform/screen/screen.h"
#include "platform/settings/settings.h"
#include "platform/uart/uart.h"

namespace pc::remote {
namespace {

// How often a changed screen is sent while someone watches, at most.
constexpr auto kFrameInterval = std::chrono::milliseconds(20);
// A host path longer than this is not told (a field must fit a packet).
constexpr size_t kMaxTunePath = 1024;
// What a viewer has not taken of the door's events, at most; a viewer that
// falls further behind is let go (and told everything again when it comes
// back).
constexpr size_t kMaxOutbox = 256;
// How long the end waits for viewers to take the door's last words.
constexpr int kEndFlushMs = 500;

using Message = std::vector<uint8_t>;

struct Server {
  std::mutex m;
  std::string path;
  posix::Fd listen;
  // Made at the first start and kept: a Publish that races a Stop must
  // never write into a descriptor number that has been reused.
  std::unique_ptr<posix::WakeEvent> wake;
  struct Viewer {
    posix::Fd fd;
    bool framesWanted = true;
    // Events, state and info reach a viewer in order, every one: what its
    // socket cannot take now waits here. Screens are not queued: a viewer
    // with events waiting, or whose socket was full, is owed the screen,
    // and the next pass sends it as it is then.
    std::deque<Message> outbox;
    bool frameOwed = false;
    // The viewer takes nothing more (it has left; the keys it typed before
    // are still read), or fell too far behind and is let go.
    bool deaf = false;
    bool dropped = false;
  };
  std::vector<Viewer> viewers;
  std::vector<Message> pending;  // for every viewer, in order
  std::string lastPage;          // for viewers that come later
  // What a viewer that comes later is told, as they were sent but marked
  // replay=1: the page, its outcome and a chat still going on.
  Message replayPage, replayOutcome, replayChat;
  Message info;  // the last 'I'; empty before the door told anything
  std::vector<uint8_t> lastFrame;
  // The screen changed since the last frame was taken; set by the thread
  // that changed it, which wakes the server only when it sets it.
  std::atomic<bool> changed{true};
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
};

Server& ConsoleServer() {
  static Server s;
  return s;
}

void Wake() {
  if (ConsoleServer().wake) ConsoleServer().wake->Wake();
}

void ScreenChanged() {
  Server& s = ConsoleServer();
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

enum class Sent { kYes, kFull, kGone };

Sent TrySend(int fd, const Message& msg) {
  if (::send(fd, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return Sent::kYes;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? Sent::kFull : Sent::kGone;
}

// Sends what waits for the viewer, as far as its socket takes it.
void Flush(Server::Viewer& v) {
  while (!v.outbox.empty()) {
    const Sent r = TrySend(v.fd.get(), v.outbox.front());
    if (r == Sent::kFull) return;
    if (r == Sent::kGone) {
      v.deaf = true;
      v.outbox.clear();
      return;
    }
    v.outbox.pop_front();
  }
}

// An event, the state or the info for one viewer: never lost, never out of
// order, never blocking the door.
void Tell(Server::Viewer& v, const Message& msg) {
  if (v.deaf || v.dropped) return;
  if (v.outbox.empty()) {
    const Sent r = TrySend(v.fd.get(), msg);
    if (r == Sent::kYes) return;
    if (r == Sent::kGone) {
      v.deaf = true;
      return;
    }
  }
  v.outbox.push_back(msg);
  if (v.outbox.size() > kMaxOutbox) v.dropped = true;
}

// A screen for one viewer. One that cannot keep up misses screens, never
// blocks the door, and gets the screen as it is once it has room.
void ShowScreen(Server::Viewer& v, const Message& frame) {
  if (v.deaf || v.dropped || !v.framesWanted) return;
  v.frameOwed = !v.outbox.empty() || TrySend(v.fd.get(), frame) != Sent::kYes;
}

std::vector<uint8_t> EventMessage(const std::string& text) {
  std::vector<uint8_t> m(1 + text.size());
  m[0] = kEvent;
  std::memcpy(m.data() + 1, text.data(), text.size());
  return m;
}

// A code page 437 text as a field's UTF-8: no control character reaches a
// viewer's terminal, and no NUL ends the field early.
std::string FieldText(std::string_view cp437) {
  std::string out;
  for (char c : cp437) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b == 0x7F) out += '?';
    else if (b < 0x80) out += c;
    else out += screen::Cp437ToUtf8(b);
  }
  return out;
}

// A host text (a path) as a field: bytes as they are but for NUL and the
// control characters.
std::string FieldBytes(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

struct Fields {
  Message m;
  explicit Fields(uint8_t type) : m{type} {}
  Fields& Add(std::string_view name, std::string_view value) {
    m.insert(m.end(), name.begin(), name.end());
    m.push_back('=');
    m.insert(m.end(), value.begin(), value.end());
    m.push_back(0);
    return *this;
  }
  Fields& Add(std::string_view name, int64_t value) { return Add(name, std::to_string(value)); }
};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The program as it was started, without its folder.
std::string ProgramName() { return program_invocation_short_name ? program_invocation_short_name : ""; }

std::string BbsName() {
  const char* bbs = settings::Get("VIREO_BBS");
  return bbs ? bbs : "other";
}

// The 'I' of a door that has told nothing yet: what the platform knows.
Message BareInfo() { return Fields(kInfo).Add("program", ProgramName()).Add("bbs", BbsName()).m; }

Message Replayed(const Message& m) {
  Message r = m;
  static constexpr std::string_view kMark = "replay=1";
  r.insert(r.end(), kMark.begin(), kMark.end());
  r.push_back(0);
  return r;
}

const char* OriginName(console::KeyOrigin origin) {
  switch (origin) {
    case console::KeyOrigin::kConsole: return "console";
    case console::KeyOrigin::kAttach: return "attach";
    case console::KeyOrigin::kWeb: return "web";
    case console::KeyOrigin::kNotification: return "notification";
    case console::KeyOrigin::kMqtt: return "mqtt";
  }
  return "";
}

console::KeyOrigin OriginOfByte(uint8_t source) {
  switch (source) {
    case kSourceConsole: return console::KeyOrigin::kConsole;
    case kSourceWeb: return console::KeyOrigin::kWeb;
    case kSourceNotification: return console::KeyOrigin::kNotification;
    case kSourceMqtt: return console::KeyOrigin::kMqtt;
    default: return console::KeyOrigin::kAttach;
  }
}

bool PeerIsOwner(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid() || cred.uid == 0;
}

// Gives viewers that are behind a short while to take what waits for them.
void FlushBeforeTheEnd(std::vector<Server::Viewer>& viewers) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndFlushMs);
  for (;;) {
    std::vector<struct pollfd> fds;
    for (Server::Viewer& v : viewers)
      if (!v.deaf && !v.dropped && !v.outbox.empty()) fds.push_back({v.fd.get(), POLLOUT, 0});
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (fds.empty() || left <= 0) return;
    if (::poll(fds.data(), fds.size(), static_cast<int>(left)) < 0 && errno != EINTR) return;
    for (Server::Viewer& v : viewers) Flush(v);
  }
}

// Sleeps until a viewer comes or speaks, an event is published, or (while
// someone watches) the screen changes: a door whose screen stays as it is
// costs its watchers nothing. Frames go at most every kFrameInterval.
void Serve() {
  Server& s = ConsoleServer();
  auto lastFrameAt = std::chrono::steady_clock::now() - kFrameInterval;
  while (!s.stop.load()) {
    std::vector<struct pollfd> fds;
    fds.push_back({s.listen.get(), POLLIN, 0});
    fds.push_back({s.wake->fd(), POLLIN, 0});
    bool anyScreen = false;
    bool frameOwed = false;  // a viewer with room again is owed the screen
    {
      std::lock_guard<std::mutex> g(s.m);
      for (const Server::Viewer& v : s.viewers) {
        const short waitFor = v.outbox.empty() || v.deaf ? POLLIN : POLLIN | POLLOUT;
        fds.push_back({v.fd.get(), waitFor, 0});
        anyScreen |= v.framesWanted;
        frameOwed |= v.frameOwed && v.outbox.empty();
      }
    }
    int timeout = -1;
    if (anyScreen && (s.changed.load(std::memory_order_acquire) || frameOwed)) {
      const auto wait = lastFrameAt + kFrameInterval - std::chrono::steady_clock::now();
      timeout = static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(wait + std::chrono::microseconds(999)).count()));
    }
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) s.wake->Drain();
    std::lock_guard<std::mutex> g(s.m);
    // What was published goes out before a new viewer is taken in: the
    // viewer is told the same in what it gets at once, and must not hear it
    // twice.
    for (Server::Viewer& v : s.viewers) Flush(v);
    for (const Message& m : s.pending)
      for (Server::Viewer& v : s.viewers) Tell(v, m);
    s.pending.clear();
    if (fds[0].revents & POLLIN) {
      // Anyone else who connects is let go at once.
      posix::Fd v(::accept4(s.listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (v.valid() && PeerIsOwner(v.get())) {
        Server::Viewer& viewer = s.viewers.emplace_back();
        viewer.fd = std::move(v);
        // The screen first, in order with what follows it; it is the last
        // frame sent, unless others watch, who may be owed a newer one.
        Message first = Snapshot();
        Tell(viewer, first);
        if (!anyScreen) s.lastFrame = std::move(first);
        anyScreen = true;
        if (!s.lastPage.empty()) Tell(viewer, EventMessage(s.lastPage));
        for (const Message* m : {&s.replayPage, &s.replayOutcome, &s.replayChat})
          if (!m->empty()) Tell(viewer, *m);
        Tell(viewer, s.info.empty() ? BareInfo() : s.info);
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      uint8_t msg[16];
      ssize_t n = ::recv(fds[i].fd, msg, sizeof msg, MSG_DONTWAIT);
      if (n > 0) {
        if (msg[0] == kKey && n >= 3)
          console::PushKey(msg[1], msg[2], n >= 4 ? OriginOfByte(msg[3]) : console::KeyOrigin::kAttach);
        if (msg[0] == kWatchOnly || msg[0] == kFramesAgain)
          for (Server::Viewer& v : s.viewers) {
            if (v.fd.get() != fds[i].fd) continue;
            v.framesWanted = msg[0] == kFramesAgain;
            // The screen as it is now, not only when it next changes.
            ShowScreen(v, Snapshot());
          }
        // A viewer that leaves with screens it has not read makes the first
        // read after it left fail with ECONNRESET; the keys it typed before
        // are still queued, and read on the next passes up to its end.
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR && errno != ECONNRESET)) {
        std::erase_if(s.viewers, [&](const Server::Viewer& v) { return v.fd.get() == fds[i].fd; });
      }
    }
    std::erase_if(s.viewers, [](const Server::Viewer& v) { return v.dropped; });
    const auto now = std::chrono::steady_clock::now();
    const bool owed = std::any_of(s.viewers.begin(), s.viewers.end(),
                                  [](const Server::Viewer& v) { return v.frameOwed && v.outbox.empty(); });
    if (anyScreen && now >= lastFrameAt + kFrameInterval &&
        (s.changed.exchange(false, std::memory_order_acq_rel) || owed)) {
      // Taken after the flag is cleared: a change made while it is taken
      // sets the flag again, and goes in the next frame.
      std::vector<uint8_t> f = Snapshot();
      lastFrameAt = now;
      const bool changed = f != s.lastFrame;
      for (Server::Viewer& v : s.viewers)
        if (changed || v.frameOwed) ShowScreen(v, f);
      s.lastFrame = std::move(f);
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

// The directory the socket goes in, as named.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Every directory on the way to the socket, as named (where a link on the
// way must be root's or ours, its own directory being safe) and as it
// really lies.
std::string CheckDirectories(const std::string& path) {
  std::string dir = DirectoryOf(path);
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

std::string CheckPlace(const std::string& path) {
  struct sockaddr_un addr {};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return "the socket path is empty or too long";
  if (std::string e = CheckDirectories(path); !e.empty()) return e;
  const std::string dir = DirectoryOf(path);
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return "the socket cannot be made in the directory " + dir + ": " + std::strerror(errno);
  return "";
}

// The name the socket is made under before it is moved to `path`, in the
// same directory; `path` itself when that name would not fit.
std::string MakingName(const std::string& path) {
  struct sockaddr_un addr {};
  std::string name = DirectoryOf(path) + "/.console-" + std::to_string(::getpid()) + ".new";
  return name.size() < sizeof addr.sun_path ? name : path;
}

std::string Start(const std::string& path) {
  Server& s = ConsoleServer();
  if (s.running.load()) return "the console is already published";
  struct sockaddr_un addr {};
  if (std::string e = CheckPlace(path); !e.empty()) return e;
  if (std::string e = ClearStale(path); !e.empty()) return e;

  if (!s.wake) s.wake = std::make_unique<posix::WakeEvent>();
  if (!s.wake->valid()) {
    const int why = s.wake->error();
    s.wake = nullptr;
    return std::string("cannot make a wake-up event: ") + std::strerror(why);
  }
  posix::Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::string("cannot make a socket: ") + std::strerror(errno);
  // The socket is made under a name of its own and moved to its path once
  // it listens: a viewer (or the hub) that sees the path can connect.
  const std::string made = MakingName(path);
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, made.c_str(), sizeof addr.sun_path - 1);
  if (made != path) ::unlink(made.c_str());  // left by an earlier process of this number
  mode_t old = ::umask(0177);
  int b = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (b != 0 || ::chmod(made.c_str(), 0600) != 0 || ::listen(fd.get(), 8) != 0 ||
      (made != path && ::rename(made.c_str(), path.c_str()) != 0)) {
    const int why = errno;
    if (b == 0) ::unlink(made.c_str());
    return "cannot publish the console on " + path + ": " + std::strerror(why);
  }
  s.path = path;
  s.listen = std::move(fd);
  {
    // Nothing of an earlier run in this process is told to a viewer.
    std::lock_guard<std::mutex> g(s.m);
    s.pending.clear();
    s.lastPage.clear();
    s.replayPage.clear();
    s.replayOutcome.clear();
    s.replayChat.clear();
    s.info.clear();
  }
  s.stop = false;
  s.changed = true;
  screen::SetChangeListener(&ScreenChanged);
  s.running = true;
  s.thread = std::thread(Serve);
  return "";
}

bool Running() { return ConsoleServer().running.load(); }

void Publish(const std::string& event) {
  Server& s = ConsoleServer();
  if (!s.running.load()) return;
  {
    std::lock_guard<std::mutex> g(s.m);
    if (event.rfind("page ", 0) == 0) s.lastPage = event;
    s.pending.push_back(EventMessage(event));
  }
  Wake();
}

void PublishSession(const Session& session) {
  Server& s = ConsoleServer();
  if (!s.running.load()) return;
  Fields f(kInfo);
  f.Add("program", ProgramName()).Add("bbs", BbsName());
  if (session.node > 0) f.Add("node", session.node);
  f.Add("caller", FieldText(session.caller));
  if (!session.line.empty()) {
    f.Add("line", session.line);
    if (!session.address.empty()) f.Add("address", session.address);
  } else if (session.com == 0) {
    f.Add("line", "local");
  } else {
    const uart::CallerLine line = uart::LineOf(session.com);
    if (!line.kind.empty()) f.Add("line", line.kind);
    if (!line.address.empty()) f.Add("address", line.address);
  }
  f.Add("timeleft", session.timeLeft);
  {
    std::lock_guard<std::mutex> g(s.m);
    if (f.m == s.info) return;
    s.info = f.m;
    s.pending.push_back(std::move(f.m));
  }
  Wake();
}

namespace {

enum class Keep { kPage, kOutcome, kChatBegun, kChatEnded };

void PublishState(Fields& f, Keep keep) {
  Server& s = ConsoleServer();
  if (!s.running.load()) return;
  {
    std::lock_guard<std::mutex> g(s.m);
    switch (keep) {
      case Keep::kPage:
        s.replayPage = Replayed(f.m);
        s.replayOutcome.clear();
        break;
      case Keep::kOutcome: s.replayOutcome = Replayed(f.m); break;
      case Keep::kChatBegun: s.replayChat = Replayed(f.m); break;
      case Keep::kChatEnded: s.replayChat.clear(); break;
    }
    s.pending.push_back(std::move(f.m));
  }
  Wake();
}

}  // namespace

void PublishPaging(int operatorNumber, std::string_view handle, std::string_view reason, int seconds,
                   std::string_view tunePath) {
  const int64_t now = NowMs();
  Fields f(kState);
  f.Add("event", "paging").Add("at", now).Add("operator", operatorNumber).Add("handle", FieldText(handle));
  f.Add("reason", FieldText(reason)).Add("seconds", seconds);
  f.Add("tune", tunePath.size() <= kMaxTunePath ? FieldBytes(tunePath) : "").Add("started", now);
  PublishState(f, Keep::kPage);
}

void PublishAnswered() {
  const std::optional<console::KeyOrigin> origin = console::WaitingKeyOrigin();
  Fields f(kState);
  f.Add("event", "answered").Add("at", NowMs()).Add("from", origin ? OriginName(*origin) : "");
  PublishState(f, Keep::kOutcome);
}

void PublishNotAnswered() {
  Fields f(kState);
  f.Add("event", "not-answered").Add("at", NowMs());
  PublishState(f, Keep::kOutcome);
}

void PublishChat(bool begun) {
  Fields f(kState);
  f.Add("event", begun ? "chat-begun" : "chat-ended").Add("at", NowMs());
  PublishState(f, begun ? Keep::kChatBegun : Keep::kChatEnded);
}

void Stop(int exitCode) {
  Server& s = ConsoleServer();
  if (!s.running.exchange(false)) return;
  s.stop = true;
  screen::SetChangeListener(nullptr);
  Wake();
  if (s.thread.joinable()) s.thread.join();
  // What the door said last (the page's outcome, say) goes before its end,
  // and its end before the socket goes.
  std::vector<uint8_t> frame = Snapshot();
  std::vector<uint8_t> ended{kEnded};
  for (int i = 0; i < 4; ++i) ended.push_back(static_cast<uint8_t>(static_cast<uint32_t>(exitCode) >> (8 * i)));
  for (Server::Viewer& v : s.viewers) {
    Flush(v);
    for (const Message& m : s.pending) Tell(v, m);
    if (v.framesWanted) Tell(v, frame);
    Tell(v, ended);
  }
  s.pending.clear();
  FlushBeforeTheEnd(s.viewers);
  s.viewers.clear();
  s.listen.Reset();
  ::unlink(s.path.c_str());
}

}  // namespace pc::remote
