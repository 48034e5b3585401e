#include "tools/vireo-node/server/door_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/posix/fd.h"
#include "platform/posix/wake_event.h"
#include "tools/vireo-node/server/chat_end.h"
#include "tools/vireo-node/server/door_spawn.h"
#include "tools/vireo-node/server/rlogin_handshake.h"
#include "tools/vireo-node/server/session_log.h"
#include "tools/vireo-node/server/ssh_link.h"
#include "tools/vireo-node/server/telnet_handshake.h"

namespace vnode::server {
namespace {

using Fd = pc::posix::Fd;
using Ms = std::chrono::milliseconds;

// Connections that wait for something other than their door (held back,
// in their handshake, being closed) beyond which a new one is closed at
// once: what a flood from many addresses can hold.
constexpr size_t kMostWaiting = 512;
// A telnet caller asked their name has this long to type it.
constexpr Ms kNameLimit{60000};
// How long a connection is kept, once its door has ended and our side is
// shut, for the caller to read the last bytes and hang up.
constexpr Ms kLingerLimit{5000};
// How long the doors have to end through their own exit when the server
// stops (which takes up to 5.5 s to let the last output drain), before
// they are asked to end by SIGTERM, and how long they then have before
// they are killed: ten seconds in all.
constexpr Ms kStopLimit{8000};
constexpr Ms kTermLimit{2000};
// How long the listeners rest when a connection cannot be taken (no
// descriptor left), unless one ends before.
constexpr Ms kListenerRest{250};
// Bytes of ours that may wait for a caller who does not read them.
constexpr size_t kMostOutput = 65536;
// The hub hears a door's page answered on a thread of its own, which may
// tell it after the door's end is seen here: a paged door's session waits
// this long at most for the hub to tell that door's end, by which it has
// told all it will of the page.
constexpr Ms kHubLimit{2000};

const char* const kAddressRefusal = "Too many connections from your address, please call again later.";
const char* const kStartFailure = "The door cannot be started now, please call again.";
const char* const kClosingLine = "The BBS is closing now, please call again later.";
// What goes before it: the door's output may have stopped in the middle of
// an escape sequence when its line went, which CAN ends; then the colours
// are the terminal's own, on a line of its own.
const char* const kAfterTheDoor = "\x18\x1b[0m\r\n";

int64_t NowMs() { return std::chrono::duration_cast<Ms>(std::chrono::system_clock::now().time_since_epoch()).count(); }

std::string Errno() { return std::strerror(errno); }

// "HOST:PORT" as the door's line names its caller; the address alone.
std::string PeerText(const sockaddr_storage& ss, std::string& address) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  }
  address = host;
  // An IPv4 caller on an IPv6 socket is known by its IPv4 address.
  if (address.rfind("::ffff:", 0) == 0 && address.find('.') != std::string::npos) address.erase(0, 7);
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string Duration(int64_t ms) {
  const int64_t s = ms / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return text;
}

// What a connection is doing.
enum class Stage {
  kHeld,       // held back with others of its address, until its turn
  kHandshake,  // its line's first moments
  kStarting,   // the handshake's last bytes go out before the door takes the line
  kDoor,       // its door runs
  kClosing,    // our last bytes go out, then our side is shut and the caller's end awaited
};

// What epoll tells us of, by the kind of descriptor.
enum Tag : uint64_t { kSocketTag = 0, kProcessTag = 1, kBridgeTag = 2, kListenerTag = 3, kWakeTag = 4 };
uint64_t Key(uint64_t id, Tag tag) { return id << 3 | tag; }

struct Connection {
  uint64_t id = 0;
  LineKind kind = LineKind::kTelnet;
  Fd socket;
  std::string address, peer;
  Stage stage = Stage::kHandshake;
  bool counted = false;  // by the admission
  int node = 0;          // 0: none (every node was taken)
  Clock::time_point deadline = Clock::time_point::max();
  std::unique_ptr<TelnetHandshake> telnet;
  std::unique_ptr<RloginHandshake> rlogin;
  std::unique_ptr<SshLink> ssh;
  std::string out;  // ours, waiting for the socket
  bool shut = false;
  bool naming = false;  // the telnet caller was asked their name
  Caller caller;
  pid_t pid = -1;
  Fd process;  // pidfd
  int64_t startMs = 0;
  bool answered = false;
  // After the door: its end for the session log, the wait for what the hub
  // has still to tell of its page, and the chat with the sysop, which then
  // runs in the door's place (pid and process are the chat's).
  bool doorDone = false;     // the door has ended; the chat or the session's end is to come
  bool hubHeardEnd = false;  // the hub has told the door's end
  bool chatting = false;
  int chatExit = -1;
  int doorExit = -1;
  int64_t doorEndMs = 0;
  bool paged = false;
  Clock::time_point hubWaitUntil{};
  uint32_t events = 0;        // what epoll watches on the socket
  uint32_t bridgeEvents = 0;  // and on an SSH caller's bridge to the door
};

// Who called, from where, on which node and door, since when: what every
// line of the session log says of a connection.
SessionRecord SessionOf(const Connection& c) {
  SessionRecord r;
  r.who = c.caller.name;
  r.from = c.address;
  r.line = LineName(c.kind);
  r.node = c.node;
  r.door = c.caller.door;
  r.startMs = c.startMs;
  return r;
}

class Server final : public DoorServer, public hub::Listener {
 public:
  explicit Server(DoorServerSettings s) : s_(std::move(s)), admission_(s_.maxPerAddress, s_.ratePerAddress) {
    for (int n : s_.nodes) free_.insert(n);
  }
  ~Server() override;

  std::optional<std::string> Open();
  void Run() {
    thread_ = std::thread([this] {
      Loop();
      {
        std::lock_guard<std::mutex> g(m_);
        loopEnded_ = true;
      }
      reloaded_.notify_all();
    });
  }
  std::vector<std::string> Listening() const override { return listening_; }
  std::optional<std::string> Reconfigure(const LiveSettings& live, std::vector<std::string>& changes) override;

  void OnEvent(const hub::Event& event) override;

 private:
  struct ListenSocket {
    LineKind kind;
    Fd fd;
    std::optional<ListenAddress> from;  // none: adopted
  };
  // A Reconfigure handed to the loop.
  struct Reload {
    const LiveSettings& live;
    std::vector<std::string> changes;
    std::optional<std::string> error;
    bool done = false;
  };

  void Log(const Connection& c, const std::string& what) const {
    if (s_.log) s_.log(std::string(LineName(c.kind)) + " " + c.peer + ": " + what);
  }
  void Log(const std::string& what) const {
    if (s_.log) s_.log(what);
  }

  std::optional<std::string> Listen(const ListenAddress& where);
  void Loop();
  int TimeoutMs(Clock::time_point now) const;
  void Accept(ListenSocket& l, Clock::time_point now);
  void WatchListeners(uint32_t events);
  void PauseListeners(Clock::time_point now, const std::string& why);
  void ResumeListeners();
  void Begin(Connection& c, Clock::time_point now);
  void Readable(Connection& c, Clock::time_point now);
  void Writable(Connection& c, Clock::time_point now);
  void Advance(Connection& c, Clock::time_point now);
  void StartDoor(Connection& c);
  bool Spawn(Connection& c, const DoorStart& start, int line, const char* what, std::string& error);
  void DoorEnded(Connection& c);
  void AfterDoor(Connection& c, Clock::time_point now);
  bool StartChat(Connection& c);
  void EndSession(Connection& c);
  void Expire(Connection& c, Clock::time_point now);
  void Tell(Connection& c, const std::string& line);
  void Close(Connection& c, const std::string& why);
  void Forget(uint64_t id);
  bool Flush(Connection& c);
  void Watch(Connection& c, uint32_t events);
  void WatchBridge(Connection& c);
  void FreeNode(Connection& c, Clock::time_point now);
  void TakeHubNews();
  void TakeReload();
  void Apply(Reload& r);
  std::optional<std::string> ApplyListeners(const std::vector<ListenAddress>& wanted,
                                            std::vector<std::string>& changes);
  void Stop(Clock::time_point now);
  std::string LineSetting(const Caller& caller) const;
  size_t Waiting() const;

  DoorServerSettings s_;
  Admission admission_;
  SessionLog sessions_;
  std::unique_ptr<SshServer> ssh_;
  Fd epoll_;
  pc::posix::WakeEvent wake_;
  std::vector<ListenSocket> listeners_;
  std::vector<std::string> listening_;
  std::set<int> free_;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  uint64_t nextId_ = 1;
  std::thread thread_;

  std::mutex m_;  // what other threads hand the loop
  bool stopping_ = false;
  std::vector<hub::Event> news_;
  Reload* reload_ = nullptr;
  bool loopEnded_ = false;
  std::condition_variable reloaded_;

  bool stopped_ = false;  // the loop's own: the doors are being ended
  bool termSent_ = false;
  bool paused_ = false;  // the listeners rest: a connection could not be taken
  Clock::time_point nextAlive_{};
  Clock::time_point resumeAt_{};
  Clock::time_point stopDeadline_{};
};

std::optional<std::string> Server::Listen(const ListenAddress& where) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  struct addrinfo* found = nullptr;
  const std::string port = std::to_string(where.port);
  const std::string shown = std::string(LineName(where.kind)) + " on " +
                            (where.host.find(':') != std::string::npos ? "[" + where.host + "]" : where.host) + ":" +
                            port;
  if (int rc = ::getaddrinfo(where.host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return "cannot listen for " + shown + ": " + gai_strerror(rc);
  std::optional<std::string> failed;
  for (auto* ai = found; ai && !failed; ai = ai->ai_next) {
    Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    int one = 1;
    if (fd.valid()) {
      ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      // [::] and 0.0.0.0 are two listeners, each given on its own.
      if (ai->ai_family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    if (!fd.valid() || ::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), 128) != 0) {
      failed = "cannot listen for " + shown + ": " + Errno();
      break;
    }
    struct sockaddr_storage ss {};
    socklen_t len = sizeof ss;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len);
    std::string address;
    listening_.push_back(std::string(LineName(where.kind)) + " " + PeerText(ss, address));
    listeners_.push_back({where.kind, std::move(fd), where});
  }
  ::freeaddrinfo(found);
  return failed;
}

std::optional<std::string> Server::Open() {
  if (s_.nodes.empty()) return "no nodes to give callers";
  if (s_.listen.empty() && s_.adopted.empty()) return "nowhere to take callers";
  if (s_.doors.empty()) return "no door to run (--door)";
  if (!s_.keeper) return "no BBS directory";
  if (!wake_.valid()) return std::string("cannot make an event descriptor: ") + std::strerror(wake_.error());
  epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_.valid()) return "cannot make an epoll descriptor: " + Errno();
  if (auto e = sessions_.Open(s_.sessionsFile)) return e;
  bool ssh = false;
  for (const ListenAddress& l : s_.listen) ssh = ssh || l.kind == LineKind::kSsh;
  for (const AdoptedListener& a : s_.adopted) ssh = ssh || a.kind == LineKind::kSsh;
  if (ssh) {
    std::string error;
    ssh_ = SshServer::Make(s_.ssh, error);
    if (!ssh_) return error;
  }
  for (const AdoptedListener& a : s_.adopted) {
    Fd fd(a.fd);
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
    struct sockaddr_storage ss {};
    socklen_t len = sizeof ss;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len);
    std::string address;
    listening_.push_back(std::string(LineName(a.kind)) + " " + PeerText(ss, address));
    listeners_.push_back({a.kind, std::move(fd), std::nullopt});
  }
  for (const ListenAddress& l : s_.listen)
    if (auto e = Listen(l)) return e;
  for (size_t k = 0; k < listeners_.size(); ++k) {
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.u64 = Key(k, kListenerTag);
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listeners_[k].fd.get(), &ev) != 0)
      return "cannot watch a listener: " + Errno();
  }
  struct epoll_event ev {};
  ev.events = EPOLLIN;
  ev.data.u64 = Key(0, kWakeTag);
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.fd(), &ev) != 0) return "cannot watch the wake-up: " + Errno();
  if (s_.hub) s_.hub->AddListener(this);
  return std::nullopt;
}

Server::~Server() {
  if (s_.hub) s_.hub->RemoveListener(this);
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
  }
  wake_.Wake();
  if (thread_.joinable()) thread_.join();
}

// The hub's thread: only noted here, and taken on the loop's.
void Server::OnEvent(const hub::Event& event) {
  const bool wanted = event.kind == hub::Event::Kind::kAnswered || event.kind == hub::Event::Kind::kDoorEnded;
  if (!wanted || event.node.remote) return;
  {
    std::lock_guard<std::mutex> g(m_);
    news_.push_back(event);
  }
  wake_.Wake();
}

// A page answered on one of our doors, or a door's end: the door of that
// node whose caller it names. A session that waited for the hub goes on.
void Server::TakeHubNews() {
  std::vector<hub::Event> news;
  {
    std::lock_guard<std::mutex> g(m_);
    news.swap(news_);
  }
  std::vector<uint64_t> waited;
  for (const hub::Event& e : news)
    for (auto& [id, c] : connections_) {
      if (c->stage != Stage::kDoor || c->chatting || c->node != e.node.number || c->peer != e.node.address) continue;
      if (e.kind == hub::Event::Kind::kAnswered) c->answered = true;
      else c->hubHeardEnd = true;
      if (c->doorDone && c->hubHeardEnd) waited.push_back(id);
    }
  for (uint64_t id : waited)
    if (auto it = connections_.find(id); it != connections_.end() && it->second->doorDone)
      AfterDoor(*it->second, Clock::now());
}

// The caller's thread waits while the loop takes the settings between two
// rounds, where no connection is half-way through anything.
std::optional<std::string> Server::Reconfigure(const LiveSettings& live, std::vector<std::string>& changes) {
  Reload r{live, {}, std::nullopt};
  std::unique_lock<std::mutex> lock(m_);
  if (loopEnded_ || stopping_ || reload_) return std::string("the door server is not running");
  reload_ = &r;
  lock.unlock();
  wake_.Wake();
  lock.lock();
  reloaded_.wait(lock, [&] { return r.done || loopEnded_; });
  if (!r.done) {
    reload_ = nullptr;
    return std::string("the door server stopped");
  }
  changes = std::move(r.changes);
  return r.error;
}

void Server::TakeReload() {
  Reload* r = nullptr;
  {
    std::lock_guard<std::mutex> g(m_);
    r = reload_;
  }
  if (!r) return;
  // Not under the lock: the hub's thread hands news meanwhile, and an
  // address may take a moment to resolve.
  Apply(*r);
  {
    std::lock_guard<std::mutex> g(m_);
    r->done = true;
    reload_ = nullptr;
  }
  reloaded_.notify_all();
}

void Server::Apply(Reload& r) {
  const LiveSettings& l = r.live;
  if (stopped_) {
    r.error = "the door server is stopping";
    return;
  }
  bool ssh = false;
  for (const ListenAddress& a : l.listen) ssh = ssh || a.kind == LineKind::kSsh;
  if (ssh && !ssh_) {
    std::string error;
    ssh_ = SshServer::Make(s_.ssh, error);
    if (!ssh_) {
      r.error = error;
      return;
    }
  }
  if (auto e = ApplyListeners(l.listen, r.changes)) {
    r.error = e;
    return;
  }
  s_.nodes = l.nodes;
  free_.clear();
  free_.insert(s_.nodes.begin(), s_.nodes.end());
  for (const auto& [id, c] : connections_)
    if (c->node > 0) free_.erase(c->node);
  s_.doors = l.doors;
  s_.askName = l.askName;
  s_.maxPerAddress = l.maxPerAddress;
  s_.ratePerAddress = l.ratePerAddress;
  admission_.SetLimits(l.maxPerAddress, l.ratePerAddress);
}

// The new listeners are opened before any old one is closed, so that a
// failure leaves every listener as it was.
std::optional<std::string> Server::ApplyListeners(const std::vector<ListenAddress>& wanted,
                                                  std::vector<std::string>& changes) {
  const size_t before = listeners_.size();
  for (const ListenAddress& a : wanted) {
    bool open = false;
    for (size_t k = 0; k < before; ++k) open = open || listeners_[k].from == a;
    if (open) continue;
    std::optional<std::string> failed = Listen(a);
    for (size_t k = before; !failed && k < listeners_.size(); ++k) {
      struct epoll_event ev {};
      ev.data.u64 = Key(k, kListenerTag);
      if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listeners_[k].fd.get(), &ev) != 0)
        failed = "cannot watch a listener: " + Errno();
    }
    if (failed) {
      // Closing a descriptor takes it out of the epoll set too.
      listeners_.erase(listeners_.begin() + static_cast<std::ptrdiff_t>(before), listeners_.end());
      listening_.erase(listening_.begin() + static_cast<std::ptrdiff_t>(before), listening_.end());
      return failed;
    }
  }
  for (size_t k = before; k < listeners_.size(); ++k) changes.push_back(listening_[k] + " opened");
  for (size_t k = before; k-- > 0;) {
    const std::optional<ListenAddress>& from = listeners_[k].from;
    if (!from || std::find(wanted.begin(), wanted.end(), *from) != wanted.end()) continue;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listeners_[k].fd.get(), nullptr);
    changes.push_back(listening_[k] + " closed");
    listeners_.erase(listeners_.begin() + static_cast<std::ptrdiff_t>(k));
    listening_.erase(listening_.begin() + static_cast<std::ptrdiff_t>(k));
  }
  // Each listener is known to epoll by its place, which may have moved.
  WatchListeners(paused_ ? 0u : static_cast<uint32_t>(EPOLLIN));
  return std::nullopt;
}

size_t Server::Waiting() const {
  size_t n = 0;
  for (const auto& [id, c] : connections_) n += c->stage != Stage::kDoor;
  return n;
}

void Server::Watch(Connection& c, uint32_t events) {
  if (!c.socket.valid() || events == c.events) return;
  struct epoll_event ev {};
  ev.events = events;
  ev.data.u64 = Key(c.id, kSocketTag);
  const int op = c.events == 0 ? EPOLL_CTL_ADD : events == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
  ::epoll_ctl(epoll_.get(), op, c.socket.get(), &ev);
  c.events = events;
}

void Server::WatchBridge(Connection& c) {
  const uint32_t events = c.ssh && c.pid > 0 ? c.ssh->BridgeEvents() : 0;
  if (!c.ssh || c.ssh->BridgeFd() < 0 || events == c.bridgeEvents) return;
  struct epoll_event ev {};
  ev.events = events;
  ev.data.u64 = Key(c.id, kBridgeTag);
  const int op = c.bridgeEvents == 0 ? EPOLL_CTL_ADD : events == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
  ::epoll_ctl(epoll_.get(), op, c.ssh->BridgeFd(), &ev);
  c.bridgeEvents = events;
}

void Server::WatchListeners(uint32_t events) {
  for (size_t k = 0; k < listeners_.size(); ++k) {
    struct epoll_event ev {};
    ev.events = events;
    ev.data.u64 = Key(k, kListenerTag);
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listeners_[k].fd.get(), &ev);
  }
}

void Server::PauseListeners(Clock::time_point now, const std::string& why) {
  if (!paused_) Log(why + "; callers wait until a connection ends");
  paused_ = true;
  resumeAt_ = now + kListenerRest;
  WatchListeners(0);
}

void Server::ResumeListeners() {
  if (!paused_) return;
  paused_ = false;
  WatchListeners(EPOLLIN);
}

void Server::Accept(ListenSocket& l, Clock::time_point now) {
  for (;;) {
    struct sockaddr_storage ss {};
    socklen_t len = sizeof ss;
    Fd fd(::accept4(l.fd.get(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // EAGAIN: all taken. Anything else (out of descriptors, of memory):
      // the listeners rest, or the loop would wake for them at once, again
      // and again; the rest wait in the backlog.
      if (errno != EAGAIN && errno != EWOULDBLOCK) PauseListeners(now, "cannot take a caller: " + Errno());
      return;
    }
    auto owned = std::make_unique<Connection>();
    Connection& c = *owned;
    c.id = nextId_++;
    c.kind = l.kind;
    c.socket = std::move(fd);
    c.peer = PeerText(ss, c.address);
    const int one = 1;
    ::setsockopt(c.socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connections_[c.id] = std::move(owned);
    Log(c, "connected");
    if (stopped_) {
      Close(c, "refused: the server is stopping");
      continue;
    }
    if (Waiting() > kMostWaiting) {
      Close(c, "refused: " + std::to_string(kMostWaiting) + " connections are waiting already");
      continue;
    }
    switch (admission_.Arrive(c.address, now)) {
      case Admission::Verdict::kRefused:
        Tell(c, kAddressRefusal);
        Log(c,
            "refused: " + std::to_string(admission_.Count(c.address)) + " connections from " + c.address + " already");
        break;
      case Admission::Verdict::kHeld:
        c.counted = true;
        c.stage = Stage::kHeld;
        c.deadline = admission_.Due(c.address, now);
        Watch(c, EPOLLRDHUP);
        Log(c, "held back: too many new connections from " + c.address);
        break;
      case Admission::Verdict::kIn:
        c.counted = true;
        Begin(c, now);
        break;
    }
  }
}

// The lowest free node is the caller's from now; the handshake begins.
// Without a free node a telnet caller is told at once; an RLogin or SSH
// caller once their handshake lets them be told anything.
void Server::Begin(Connection& c, Clock::time_point now) {
  if (!free_.empty()) {
    c.node = *free_.begin();
    free_.erase(free_.begin());
  }
  c.stage = Stage::kHandshake;
  c.deadline = now + s_.handshakeLimit;
  if (c.kind == LineKind::kTelnet && c.node == 0) {
    Tell(c, kBusyLine);
    Log(c, "refused: all nodes are busy");
    return;
  }
  switch (c.kind) {
    case LineKind::kTelnet:
      c.telnet = std::make_unique<TelnetHandshake>(now, s_.askName);
      c.out += c.telnet->TakeOutput();
      break;
    case LineKind::kRlogin: c.rlogin = std::make_unique<RloginHandshake>(s_.doors); break;
    case LineKind::kSsh: {
      std::string error;
      c.ssh = ssh_->Accept(c.socket.get(), s_.doors, error);
      if (!c.ssh) {
        Close(c, "dropped: " + error);
        return;
      }
      break;
    }
  }
  Watch(c, EPOLLIN | EPOLLRDHUP);
  Advance(c, now);
}

// Says one line to the caller, then closes the connection.
void Server::Tell(Connection& c, const std::string& line) {
  // An RLogin client that has not been answered reads a first byte other
  // than zero as the start of a refusal, and shows it.
  const bool unanswered = c.kind == LineKind::kRlogin && !(c.rlogin && c.rlogin->Greeted());
  if (c.ssh) {
    c.ssh->Refuse(line);
  } else {
    c.out += (unanswered ? "\x01" : "") + line + "\r\n";
  }
  c.stage = Stage::kClosing;
  c.deadline = Clock::now() + kLingerLimit;
  Watch(c, EPOLLIN | EPOLLRDHUP | EPOLLOUT);
}

// Sends what waits; false when the connection broke.
bool Server::Flush(Connection& c) {
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.socket.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return c.out.size() <= kMostOutput;
    return false;
  }
  return true;
}

void Server::Readable(Connection& c, Clock::time_point now) {
  if (c.ssh) {
    c.ssh->Readable();
    Advance(c, now);
    return;
  }
  uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::recv(c.socket.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      // The caller's end: before their door, or after it as it should be.
      Close(c, c.stage == Stage::kClosing ? "" : "hung up before the door");
      return;
    }
    if (c.stage != Stage::kHandshake) continue;  // what comes after is not ours to read
    if (c.telnet) c.telnet->Feed(buf, static_cast<size_t>(n), now);
    if (c.rlogin) c.rlogin->Feed(buf, static_cast<size_t>(n), now);
  }
  Advance(c, now);
}

void Server::Writable(Connection& c, Clock::time_point now) {
  if (c.ssh) c.ssh->Writable();
  Advance(c, now);
}

// Moves a connection on as far as it goes now.
void Server::Advance(Connection& c, Clock::time_point now) {
  if (c.stage == Stage::kHandshake) {
    if (c.telnet) {
      c.telnet->Tick(now);
      c.out += c.telnet->TakeOutput();
      // The name is typed by a person, who has longer than a client.
      if (c.telnet->Naming() && !c.naming) {
        c.naming = true;
        c.deadline = now + kNameLimit;
      }
      if (c.telnet->Done()) {
        c.caller = c.telnet->Result();
        c.stage = Stage::kStarting;
      }
    } else if (c.rlogin) {
      c.rlogin->Tick(now);
      c.out += c.rlogin->TakeOutput();
      if (c.rlogin->Failed()) {
        Log(c, "refused: " + c.rlogin->failure());
        c.stage = Stage::kClosing;
        c.deadline = now + kLingerLimit;
      } else if (c.node == 0 && c.rlogin->Greeted()) {
        Tell(c, kBusyLine);
        Log(c, "refused: all nodes are busy");
        return;
      } else if (c.rlogin->TakeWindowRequest()) {
        // Urgent data goes after what is in band before it.
        if (Flush(c)) {
          const char ask = '\x80';
          (void)!::send(c.socket.get(), &ask, 1, MSG_OOB | MSG_NOSIGNAL);
        }
      }
      if (c.rlogin->Done()) {
        c.caller = c.rlogin->Result();
        c.stage = Stage::kStarting;
      }
    } else if (c.ssh) {
      if (c.ssh->Failed()) {
        Close(c, "dropped: " + c.ssh->failure());
        return;
      }
      if (c.ssh->Ready()) {
        if (c.node == 0) {
          Tell(c, kBusyLine);
          Log(c, "refused: all nodes are busy");
          return;
        }
        if (!AcceptableName(c.ssh->Result().name)) {
          Tell(c, "The name must be 1 to " + std::to_string(kMaxNameLength) + " printable characters.");
          Log(c, "refused: the user name is not a caller's name");
          return;
        }
        c.caller = c.ssh->Result();
        c.stage = Stage::kStarting;
      }
    }
  }
  if (c.ssh) {
    c.ssh->Pump();
    if (c.stage == Stage::kClosing && c.ssh->Finished()) {
      Close(c, "");
      return;
    }
    WatchBridge(c);
  }
  if (!c.ssh && !Flush(c)) {
    Close(c, c.stage == Stage::kClosing ? "" : "the connection broke before the door");
    return;
  }
  if (c.stage == Stage::kStarting && (c.ssh || c.out.empty())) {
    StartDoor(c);
    return;
  }
  if (c.stage == Stage::kClosing && !c.ssh && c.out.empty() && !c.shut) {
    // The FIN follows the last byte; what the caller still sends is read
    // and dropped until they hang up, so that nothing unread turns the
    // close into a reset that could lose that last byte.
    ::shutdown(c.socket.get(), SHUT_WR);
    c.shut = true;
  }
  uint32_t events = EPOLLIN | EPOLLRDHUP;
  if (c.ssh ? c.ssh->WantsWrite() : !c.out.empty()) events |= EPOLLOUT;
  if (c.stage == Stage::kHeld) events = EPOLLRDHUP;
  if (c.stage == Stage::kDoor) events = c.ssh ? events : 0;
  Watch(c, events);
}

std::string Server::LineSetting(const Caller& caller) const {
  std::string line = "fd:3";
  switch (caller.kind) {
    case LineKind::kTelnet: line += caller.telnetAgreed ? ",telnet=agreed" : ",telnet=on"; break;
    case LineKind::kRlogin: line += ",rlogin=on"; break;
    case LineKind::kSsh: line += ",via=ssh,peer=" + caller.peer; break;
  }
  // A network line is faster than any UART; the door's screens go at the
  // network's pace.
  line += ",pace=off";
  switch (caller.charset) {
    case AgreedCharset::kUtf8: line += ",charset=utf8"; break;
    case AgreedCharset::kCp437: line += ",charset=cp437"; break;
    case AgreedCharset::kUnknown: line += ",charset=auto"; break;
  }
  return line;
}

void Server::StartDoor(Connection& c) {
  c.caller.address = c.address;
  c.caller.peer = c.peer;
  if (c.caller.door.empty()) c.caller.door = s_.doors.front();
  c.startMs = NowMs();
  DoorStart start;
  std::string error;
  int line = c.socket.get();
  if (c.ssh) line = c.ssh->DoorEnd();
  if (auto e = s_.keeper->Prepare(c.node, c.caller, LineSetting(c.caller), start)) error = *e;
  if (error.empty()) {
    // The door gets the line as door32 hands it over: blocking.
    if (!c.ssh) ::fcntl(line, F_SETFL, ::fcntl(line, F_GETFL) & ~O_NONBLOCK);
    Spawn(c, start, line, "the door's", error);
  }
  if (c.pid < 0) {
    if (!c.ssh) ::fcntl(line, F_SETFL, ::fcntl(line, F_GETFL) | O_NONBLOCK);
    Log(c, "node " + std::to_string(c.node) + " not given: " + error);
    SessionRecord r = SessionOf(c);
    r.endMs = NowMs();
    if (auto e = sessions_.Append(r)) Log(*e);
    FreeNode(c, Clock::now());
    Tell(c, kStartFailure);
    Advance(c, Clock::now());
    return;
  }
  if (c.ssh) c.ssh->DoorStarted();
  c.stage = Stage::kDoor;
  c.deadline = Clock::time_point::max();
  Log(c, "node " + std::to_string(c.node) + " given: " + c.caller.door);
  Advance(c, Clock::now());
}

// Starts the door's process (or the chat's, as what says) on the line,
// followed by its process descriptor; false with why in error.
bool Server::Spawn(Connection& c, const DoorStart& start, int line, const char* what, std::string& error) {
  c.pid = SpawnDoor(start, line, error);
  if (c.pid < 0) return false;
  // glibc 2.36's header leaves its pidfd_open without C linkage.
  c.process.Reset(static_cast<int>(::syscall(SYS_pidfd_open, c.pid, 0)));
  struct epoll_event ev {};
  ev.events = EPOLLIN;
  ev.data.u64 = Key(c.id, kProcessTag);
  if (!c.process.valid() || ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, c.process.get(), &ev) != 0) {
    // Without its descriptor the process's end would go unheard.
    error = std::string("cannot follow ") + what + " process: " + Errno();
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, nullptr, 0);
    c.pid = -1;
    c.process.Reset();
    return false;
  }
  return true;
}

void Server::FreeNode(Connection& c, Clock::time_point now) {
  // A node the settings no longer give stays out once its caller is done.
  if (c.node > 0 && std::find(s_.nodes.begin(), s_.nodes.end(), c.node) != s_.nodes.end()) free_.insert(c.node);
  c.node = 0;
  if (c.counted) admission_.Leave(c.address, now);
  c.counted = false;
}

void Server::DoorEnded(Connection& c) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(c.pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return;  // not yet
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, c.process.get(), nullptr);
  c.process.Reset();
  c.pid = -1;
  const int code = r < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (c.chatting) {
    c.chatExit = code;
  } else {
    c.doorExit = code;
    c.doorEndMs = NowMs();
    c.paged = s_.keeper->Paged(c.node);
    // What the hub has told meanwhile, before this session is one that waits.
    TakeHubNews();
    c.doorDone = true;
    c.hubWaitUntil = Clock::now() + kHubLimit;
    AfterDoor(c, Clock::now());
    return;
  }
  EndSession(c);
}

// What follows the door: the chat when the sysop answered the caller's
// page, else the session's end. A page whose outcome the hub has not told
// yet is waited for, until the hub tells the door's end or for kHubLimit.
void Server::AfterDoor(Connection& c, Clock::time_point now) {
  if (c.paged && !c.answered && !c.hubHeardEnd && s_.hub && !stopped_ && now < c.hubWaitUntil) {
    c.deadline = c.hubWaitUntil;
    return;
  }
  c.doorDone = false;
  c.deadline = Clock::time_point::max();
  if (c.answered && !stopped_ && !(c.ssh && c.ssh->Gone()) && StartChat(c)) return;
  EndSession(c);
}

bool Server::StartChat(Connection& c) {
  DoorStart start;
  std::string error;
  const int line = c.ssh ? c.ssh->DoorEnd() : c.socket.get();
  if (auto e = s_.keeper->PrepareChat(c.node, c.caller, LineSetting(c.caller), start)) error = *e;
  else if (line < 0) error = "the line is gone";
  if (error.empty() && Spawn(c, start, line, "the chat's", error)) {
    c.chatting = true;
    Log(c, "node " + std::to_string(c.node) + ": the sysop answered the page; the door ended with exit code " +
               std::to_string(c.doorExit) + " and the chat begins");
    Advance(c, Clock::now());
    return true;
  }
  Log(c, "node " + std::to_string(c.node) + ": no chat after the answered page: " + error);
  return false;
}

// The session is over: logged, its node freed, the caller let go after
// the last byte.
void Server::EndSession(Connection& c) {
  const int64_t endMs = NowMs();
  SessionRecord rec = SessionOf(c);
  rec.endMs = c.doorEndMs;
  rec.exitCode = c.doorExit;
  rec.paged = c.paged;
  rec.answered = c.answered;
  rec.terminal = c.caller.terminal;
  rec.columns = c.caller.columns;
  rec.rows = c.caller.rows;
  if (c.chatting) {
    rec.chatEndMs = endMs;
    rec.chatEndedBy = ChatEndedBy(c.chatExit);
  }
  if (auto e = sessions_.Append(rec)) Log(*e);
  if (c.chatting)
    Log(c, "node " + std::to_string(c.node) + " freed: " + ChatEndText(c.chatExit) + " after " +
               Duration(endMs - c.doorEndMs) + ", " + Duration(endMs - c.startMs) + " in all");
  else
    Log(c, "node " + std::to_string(c.node) + " freed: the door ended with exit code " + std::to_string(c.doorExit) +
               " after " + Duration(c.doorEndMs - c.startMs));
  FreeNode(c, Clock::now());
  c.stage = Stage::kClosing;
  c.deadline = Clock::now() + kLingerLimit;
  if (c.ssh) {
    c.ssh->DoorEnded(c.doorExit, stopped_ ? std::string(kAfterTheDoor) + kClosingLine : "");
  } else {
    ::fcntl(c.socket.get(), F_SETFL, ::fcntl(c.socket.get(), F_GETFL) | O_NONBLOCK);
    if (stopped_) c.out += std::string(kAfterTheDoor) + kClosingLine + "\r\n";
  }
  Advance(c, Clock::now());
}

void Server::Expire(Connection& c, Clock::time_point now) {
  switch (c.stage) {
    case Stage::kHeld:
      if (admission_.TakeTurn(c.address, now)) Begin(c, now);
      else c.deadline = admission_.Due(c.address, now);
      break;
    case Stage::kHandshake:
    case Stage::kStarting:
      Close(c, "dropped: no handshake within " + std::to_string(s_.handshakeLimit.count() / 1000) + " s");
      break;
    case Stage::kClosing: Close(c, ""); break;
    case Stage::kDoor:
      c.deadline = Clock::time_point::max();
      if (c.doorDone) AfterDoor(c, now);
      break;
  }
}

void Server::Close(Connection& c, const std::string& why) {
  if (!why.empty()) Log(c, why);
  const uint64_t id = c.id;
  Forget(id);
}

void Server::Forget(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  if (c.pid > 0) return;  // its door still runs: it goes when the door ends
  FreeNode(c, Clock::now());
  Watch(c, 0);
  connections_.erase(it);
  // A descriptor is free again for the callers that wait.
  ResumeListeners();
}

int Server::TimeoutMs(Clock::time_point now) const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto& [id, c] : connections_) {
    next = std::min(next, c->deadline);
    if (c->stage == Stage::kHandshake && c->telnet) next = std::min(next, c->telnet->Deadline());
    if (c->stage == Stage::kHandshake && c->rlogin) next = std::min(next, c->rlogin->Deadline());
    if (c->ssh) next = std::min(next, c->ssh->Deadline());
  }
  if (stopped_) next = std::min(next, stopDeadline_);
  if (paused_) next = std::min(next, resumeAt_);
  if (s_.aliveEvery.count() > 0) next = std::min(next, nextAlive_);
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  // Rounded up: waking a moment early would only go round again.
  return static_cast<int>(std::min<int64_t>(std::chrono::ceil<Ms>(next - now).count(), 60000));
}

// Every door is asked to end through its own exit, as a BBS asks a door
// whose caller it lets go; what is not a door yet is closed.
void Server::Stop(Clock::time_point now) {
  stopped_ = true;
  stopDeadline_ = now + kStopLimit;
  for (ListenSocket& l : listeners_) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, l.fd.get(), nullptr);
  listeners_.clear();
  std::vector<uint64_t> ids, after;
  for (auto& [id, c] : connections_) {
    if (c->doorDone) {
      after.push_back(id);
    } else if (c->pid <= 0) {
      ids.push_back(id);
    } else if (c->chatting) {
      // The chat ends as the sysop would end it, and the caller gets the
      // closing line after its last byte.
      ::kill(c->pid, SIGTERM);
    } else if (c->ssh) {
      c->ssh->DropCarrier();
    } else {
      // The door hears the end of its line as the caller's hang-up and ends
      // through its own exit, its record written back (what it would still
      // have sent the caller is dropped with the line).
      ::shutdown(c->socket.get(), SHUT_RD);
    }
  }
  for (uint64_t id : ids) Close(*connections_[id], "");
  for (uint64_t id : after)
    if (auto it = connections_.find(id); it != connections_.end()) AfterDoor(*it->second, now);
}

void Server::Loop() {
  struct epoll_event events[64];
  for (;;) {
    const Clock::time_point before = Clock::now();
    const int n = ::epoll_wait(epoll_.get(), events, 64, TimeoutMs(before));
    if (n < 0 && errno != EINTR) {
      Log("cannot wait for callers: " + Errno());
      return;
    }
    const Clock::time_point now = Clock::now();
    for (int k = 0; k < n; ++k) {
      const uint64_t key = events[k].data.u64;
      const uint64_t id = key >> 3;
      const auto tag = static_cast<Tag>(key & 7);
      if (tag == kWakeTag) {
        wake_.Drain();
        continue;
      }
      if (tag == kListenerTag) {
        if (id < listeners_.size()) Accept(listeners_[id], now);
        continue;
      }
      auto it = connections_.find(id);
      if (it == connections_.end()) continue;  // gone earlier in this round
      Connection& c = *it->second;
      if (tag == kProcessTag) {
        DoorEnded(c);
      } else if (tag == kBridgeTag) {
        if (c.ssh) c.ssh->BridgeReady(events[k].events);
        Advance(c, now);
      } else if (c.stage == Stage::kHeld) {
        Close(c, "hung up while held back");
      } else {
        if (events[k].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) Readable(c, now);
        if (connections_.count(id) && (events[k].events & EPOLLOUT)) Writable(c, now);
      }
    }
    TakeHubNews();
    TakeReload();
    if (paused_ && now >= resumeAt_) ResumeListeners();
    if (s_.aliveEvery.count() > 0 && now >= nextAlive_) {
      if (s_.alive) s_.alive();
      nextAlive_ = now + s_.aliveEvery;
    }
    {
      std::lock_guard<std::mutex> g(m_);
      if (stopping_ && !stopped_) Stop(now);
    }
    std::vector<uint64_t> due;
    for (auto& [id, c] : connections_) {
      const bool handshakeDue = c->stage == Stage::kHandshake &&
                                ((c->telnet && c->telnet->Deadline() <= now) ||
                                 (c->rlogin && c->rlogin->Deadline() <= now) || (c->ssh && c->ssh->Deadline() <= now));
      if (c->deadline <= now) due.push_back(id);
      else if (handshakeDue) Advance(*c, now);
    }
    for (uint64_t id : due)
      if (auto it = connections_.find(id); it != connections_.end()) Expire(*it->second, now);
    if (stopped_) {
      bool doors = false;
      for (auto& [id, c] : connections_) doors = doors || c->pid > 0;
      if (!doors && connections_.empty()) return;
      if (now >= stopDeadline_) {
        // A door that did not end through its exit in time is stopped: by
        // its termination chain first, then for good.
        const int sig = termSent_ ? SIGKILL : SIGTERM;
        for (auto& [id, c] : connections_)
          if (c->pid > 0) ::kill(c->pid, sig);
        termSent_ = true;
        stopDeadline_ = now + (sig == SIGTERM ? kTermLimit : kStopLimit);
      }
    }
  }
}

}  // namespace

std::unique_ptr<DoorServer> DoorServer::Start(DoorServerSettings settings, std::string& error) {
  auto server = std::make_unique<Server>(std::move(settings));
  if (auto e = server->Open()) {
    error = *e;
    return nullptr;
  }
  server->Run();
  return server;
}

}  // namespace vnode::server
