// TCP and UNIX-domain socket lines: a client that connects at start-up, or a
// server that listens and takes one caller before the program goes on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/posix/fd.h"
#include "platform/uart/lines.h"
#include "platform/uart/stream_line.h"

namespace pc::uart {
namespace {

// Never every interface unless the sysop names one.
constexpr const char* kDefaultHost = "127.0.0.1";
constexpr int kConnectTimeoutMs = 10000;

// Reads errno, so it has to be called before anything else can change it. Code that does other
// work after a failure puts the cause back into errno first.
std::string Why() { return std::strerror(errno); }

// Run on each connected stream before Attach. Only TCP has the delay to switch off, hence the flag
// for UNIX sockets.
void TuneConnected(int fd, bool tcp) {
  // Callers type one key at a time and must see the echo at once.
  if (tcp) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// connect() with a limit, so an unreachable host fails the start-up in
// seconds rather than minutes.
int ConnectWithin(int fd, const sockaddr* a, socklen_t len) {
  // Without this connect() would block for as long as the system likes; now it returns EINPROGRESS
  // and poll does the waiting.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (connect(fd, a, len) == 0) return 0;
  if (errno != EINPROGRESS) return -1;
  struct pollfd p {
    fd, POLLOUT, 0
  };
  int r;
  do r = poll(&p, 1, kConnectTimeoutMs);
  while (r < 0 && errno == EINTR);
  if (r == 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  // A socket becomes writable when the attempt fails as well, so the outcome has to be fetched
  // from SO_ERROR. It goes into errno, where Why looks for it.
  int err = 0;
  socklen_t el = sizeof err;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

// A client is attached within Open; a server only listens there and is attached in WaitForCaller.
// Both return an empty string for success, otherwise the error text.
class SocketLine final : public StreamLine {
 public:
  SocketLine(const PortSetting& s, Announce announce)
      : StreamLine(ProtocolOf(s)), s_(s), announce_(std::move(announce)) {}
  // Removes the socket file if the line ends before a caller was taken; afterwards boundPath_ is
  // empty.
  ~SocketLine() override {
    if (!boundPath_.empty()) unlink(boundPath_.c_str());
  }

  std::string Open() override { return s_.kind == LineKind::kUnix ? OpenUnix() : OpenTcp(); }

  std::string WaitForCaller() override {
    // A client line has no listener: it was connected by Open, and there is nothing to wait for.
    if (!listen_.valid()) return {};
    int fd;
    // Blocks until somebody connects. A caller who gave up while still in the queue shows as
    // ECONNABORTED, and the wait goes on.
    do fd = accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (fd < 0) return "cannot take a caller on " + where_ + ": " + Why();
    posix::Fd caller(fd);
    // One caller per run: nobody else may connect while the door runs.
    listen_.Reset();
    if (!boundPath_.empty()) {
      unlink(boundPath_.c_str());
      // Cleared so that the destructor does not remove a file another run may have made at the
      // same path since.
      boundPath_.clear();
    }
    TuneConnected(caller.get(), s_.kind != LineKind::kUnix);
    Attach(std::move(caller));
    return {};
  }

 private:
  // Tries the addresses of the host in the order getaddrinfo gives them and keeps the first that
  // works. If none does, the error of the last one is returned.
  std::string OpenTcp() {
    const std::string host = s_.host.empty() ? kDefaultHost : s_.host;
    where_ = HostPort(host, s_.port);
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (s_.server ? AI_PASSIVE : 0);
    struct addrinfo* found = nullptr;
    const std::string port = std::to_string(s_.port);
    if (int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0)
      return "cannot resolve " + where_ + ": " + gai_strerror(e);
    std::string error = "no address for " + where_;
    for (struct addrinfo* a = found; a; a = a->ai_next) {
      posix::Fd fd(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
      if (!fd.valid()) {
        error = "cannot make a socket: " + Why();
        continue;
      }
      if (s_.server) {
        int one = 1;
        // Lets a restarted door bind its port again while connections of the previous run are
        // still in TIME_WAIT.
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd.get(), a->ai_addr, a->ai_addrlen) == 0 && listen(fd.get(), 1) == 0) {
          // Asks for the address really bound: with port 0 the system picks a free port, and the
          // announcement must show that one.
          struct sockaddr_storage bound {};
          socklen_t len = sizeof bound;
          getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len);
          where_ = AddressText(reinterpret_cast<sockaddr*>(&bound));
          listen_ = std::move(fd);
          freeaddrinfo(found);
          announce_("COM" + std::to_string(s_.com) + ": listening on " + where_);
          return {};
        }
        error = "cannot listen on " + where_ + ": " + Why();
      } else {
        if (ConnectWithin(fd.get(), a->ai_addr, a->ai_addrlen) == 0) {
          freeaddrinfo(found);
          TuneConnected(fd.get(), true);
          Attach(std::move(fd));
          return {};
        }
        error = "cannot connect to " + where_ + ": " + Why();
      }
    }
    freeaddrinfo(found);
    return error;
  }

  std::string OpenUnix() {
    where_ = s_.path;
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    // The terminating zero needs a place too, so a path exactly as long as sun_path is already too
    // long.
    if (s_.path.size() >= sizeof a.sun_path) return "socket path " + s_.path + " is too long";
    std::memcpy(a.sun_path, s_.path.c_str(), s_.path.size() + 1);
    posix::Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return "cannot make a socket: " + Why();
    const auto* sa = reinterpret_cast<const sockaddr*>(&a);
    if (!s_.server) {
      if (ConnectWithin(fd.get(), sa, sizeof a) != 0) return "cannot connect to " + where_ + ": " + Why();
      TuneConnected(fd.get(), false);
      Attach(std::move(fd));
      return {};
    }
    if (bind(fd.get(), sa, sizeof a) != 0) {
      // Kept because the calls in StaleSocket change errno, and the message should give the reason
      // bind failed.
      const int why = errno;
      if (why != EADDRINUSE || !StaleSocket(sa)) {
        errno = why;
        return "cannot listen on " + where_ + ": " + Why();
      }
      // bind() refuses a path that exists, even a dead socket, so the file has to go before the
      // second and last try.
      unlink(s_.path.c_str());
      if (bind(fd.get(), sa, sizeof a) != 0) return "cannot listen on " + where_ + ": " + Why();
    }
    if (listen(fd.get(), 1) != 0) return "cannot listen on " + where_ + ": " + Why();
    // From here on the file is removed by WaitForCaller or the destructor.
    boundPath_ = s_.path;
    listen_ = std::move(fd);
    announce_("COM" + std::to_string(s_.com) + ": listening on " + where_);
    return {};
  }

  // A socket file nobody listens on is left from an earlier run; anything
  // else at the path (a live socket, a plain file) is not ours to remove.
  bool StaleSocket(const sockaddr* a) const {
    struct stat st;
    // lstat does not follow a symbolic link, so a link at the path counts as something else and
    // stays.
    if (lstat(s_.path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    const posix::Fd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A refused connection means the file has no listener. Other errors, such as missing
    // permission, prove nothing, and the file is left alone.
    return probe.valid() && connect(probe.get(), a, sizeof(sockaddr_un)) != 0 && errno == ECONNREFUSED;
  }

  PortSetting s_;
  Announce announce_;
  // Valid only on a server line, from a successful Open until the caller is taken.
  posix::Fd listen_;
  // The address or path as the messages show it.
  std::string where_;
  std::string boundPath_;
};

}  // namespace

// Opens nothing yet; Open has to be called on the result, then WaitForCaller.
std::unique_ptr<Line> MakeSocketLine(const PortSetting& setting, Announce announce) {
  return std::make_unique<SocketLine>(setting, std::move(announce));
}

}  // namespace pc::uart
