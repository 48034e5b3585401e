/*
 * Drives many TCP connections from one thread through a single epoll set. Dial opens a connection
 * and registers it under its index, and Pump uses that index to find the call again, finish its
 * connect, read it and send what waits. Typed keys and the telnet decoder's replies share one
 * queue per call, which Flush empties as the socket allows. A closed call stays in the list with
 * fd -1, so indexes hold and its data can still be read.
 */
#include "bench/server/crowd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "bench/whole/processes.h"

namespace bench {

Crowd::Crowd(int port, size_t first) : port_(port), first_(first), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (epoll_ < 0) throw std::runtime_error(std::string("cannot make an epoll descriptor: ") + std::strerror(errno));
}

Crowd::~Crowd() {
  for (auto& c : calls_)
    if (c->fd >= 0) ::close(c->fd);
  ::close(epoll_);
}

// A call that fails at once is still kept and its index returned: the failure shows in error, with
// fd at -1.
size_t Crowd::Dial() {
  const size_t i = calls_.size();
  auto owned = std::make_unique<Call>();
  Call& c = *owned;
  calls_.push_back(std::move(owned));
  const size_t n = first_ + i;
  // The last part runs from 1 to 250, so it is neither 0 nor 255: n = 255 gives 127.1.1.6.
  // Addresses repeat after 64000 callers.
  c.from = "127.1." + std::to_string(n / 250 % 256) + "." + std::to_string(n % 250 + 1);
  c.dialAt = Now();
  c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c.fd < 0) {
    c.error = std::string("socket: ") + std::strerror(errno);
    return i;
  }
  const int one = 1;
  // A terminal's client sends each key as it is typed.
  ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  inet_pton(AF_INET, c.from.c_str(), &me.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port_));
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in me stays 0, so the kernel picks one. EINPROGRESS is the usual answer of a
  // non-blocking connect; Pump learns the outcome later.
  if (::bind(c.fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    c.error = "bind " + c.from + ": " + std::strerror(errno);
  } else if (::connect(c.fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS) {
    c.error = std::string("connect: ") + std::strerror(errno);
  }
  if (!c.error.empty()) {
    ::close(c.fd);
    c.fd = -1;
    return i;
  }
  Watch(c, i);
  return i;
}

void Crowd::Watch(Call& c, size_t i) {
  if (c.fd < 0) return;
  // EPOLLOUT only while there is something to wait for: an idle socket is nearly always writable,
  // and epoll_wait would return at once each time.
  const uint32_t want = uint32_t{EPOLLIN | EPOLLRDHUP} | (c.connecting || !c.out.empty() ? uint32_t{EPOLLOUT} : 0u);
  // watched is what epoll was last told. 0 means not added yet, which chooses ADD over MOD below.
  if (want == c.watched) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = i;
  ::epoll_ctl(epoll_, c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &ev);
  c.watched = want;
}

// Keys typed before the connect completes wait in out, since Flush sends nothing until then.
void Crowd::Type(size_t i, const std::string& keys) {
  Call& c = *calls_[i];
  if (c.fd < 0) return;
  c.out += TelnetClient::Escape(keys);
  Flush(c);
  Watch(c, i);
}

// closedAt is left alone, so it tells only of closes seen from the server's side.
void Crowd::HangUp(size_t i) {
  Call& c = *calls_[i];
  c.hungUp = true;
  if (c.fd < 0) return;
  ::close(c.fd);  // leaves the epoll set with it
  c.fd = -1;
}

void Crowd::Flush(Call& c) {
  while (c.fd >= 0 && !c.connecting && !c.out.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that would end the process.
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) c.error = std::string("send: ") + std::strerror(errno);
      return;
    }
  }
}

void Crowd::Readable(Call& c) {
  uint8_t buf[8192];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // 0 is an orderly close by the server and leaves error as it was.
    if (n <= 0) {
      if (n < 0) c.error = std::string("recv: ") + std::strerror(errno);
      c.closedAt = Now();
      ::close(c.fd);
      c.fd = -1;
      return;
    }
    // Input that was negotiation alone adds nothing to data, so it must not set the time of the
    // first data byte.
    const size_t before = c.data.size();
    std::string reply;
    c.telnet.Feed(buf, static_cast<size_t>(n), c.data, reply);
    if (c.data.size() > before) {
      c.lastDataAt = Now();
      if (before == 0) c.firstDataAt = c.lastDataAt;
    }
    c.out += reply;
    Flush(c);
  }
}

void Crowd::Pump(double timeout) {
  epoll_event events[256];
  // Rounded up: 0.4 ms becomes 1, where 0 would make a caller's wait loop spin.
  const int ms = static_cast<int>(std::ceil(std::max(0.0, timeout) * 1000));
  const int n = ::epoll_wait(epoll_, events, 256, ms);
  for (int k = 0; k < n; ++k) {
    const size_t i = events[k].data.u64;
    Call& c = *calls_[i];
    if (c.fd < 0) continue;
    // Writability ends a pending connect whether it worked or not; SO_ERROR tells which.
    if (c.connecting && (events[k].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        c.error = std::string("connect: ") + std::strerror(err);
        c.closedAt = Now();
        ::close(c.fd);
        c.fd = -1;
        continue;
      }
      c.connecting = false;
    }
    // Hang-ups and errors go through Readable too, so that bytes still buffered are taken before
    // recv reports the end.
    if (events[k].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) Readable(c);
    if (c.fd >= 0 && (events[k].events & EPOLLOUT)) Flush(c);
    Watch(c, i);
  }
}

bool Crowd::PumpUntil(const std::function<bool()>& done, double limit) {
  const double end = Now() + limit;
  while (!done()) {
    const double left = end - Now();
    if (left <= 0) return false;
    // Slices of at most 50 ms, so that a done() which depends on something other than these
    // sockets is asked again soon.
    Pump(std::min(left, 0.05));
  }
  return true;
}

size_t Crowd::Holding(const std::string& text) const {
  size_t n = 0;
  for (const auto& c : calls_) n += c->data.find(text) != std::string::npos;
  return n;
}

}  // namespace bench
