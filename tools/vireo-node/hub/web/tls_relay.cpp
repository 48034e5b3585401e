/*
 * Takes TLS connections on the public address and relays their plain bytes to a server on a
 * loopback port. TlsRelay::Start loads the certificate and key, opens the listening socket and
 * hands both to a Relay, whose acceptor thread starts one more thread for each connection it
 * takes. That thread does the handshake, connects to the inner server and then pumps bytes both
 * ways until one side is finished. The threads share the map from local port to browser address
 * and the list of connections, both under m_, and their polls also watch stop_, which is how the
 * destructor ends them.
 */
#include "tools/vireo-node/hub/web/tls_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "platform/posix/fd.h"
#include "platform/posix/wake_event.h"

namespace vnode::hub::web {
namespace {

using pc::posix::Fd;
using Clock = std::chrono::steady_clock;

constexpr auto kHandshakeLimit = std::chrono::seconds(10);
constexpr size_t kBuffer = 64 * 1024;
constexpr int kChunk = 16 * 1024;

// Takes the oldest entry of OpenSSL's error queue, which belongs to the calling thread, and then
// empties the queue so that nothing is left to confuse a later call on that thread.
std::string SslError(const std::string& what) {
  unsigned long e = ERR_get_error();
  char text[256] = "unknown error";
  if (e != 0) ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return what + ": " + text;
}

// An IPv6 listener may be handed IPv4 browsers in mapped form, where the four IPv4 bytes sit at
// the end of the address, from index 12. They are written as plain IPv4, so a browser has one
// spelling whichever way it came. A family other than these two gives an empty text.
std::string AddressText(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
  } else if (a.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(a);
    if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
      ::inet_ntop(AF_INET, &a6.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &a6.sin6_addr, text, sizeof text);
    }
  }
  return text;
}

bool NonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Owns the SSL_CTX, the listener and all the threads. A connection's thread holds a reference to
// its own list element, so elements may be removed only after their thread has been joined.
class Relay : public TlsRelay {
 public:
  Relay(SSL_CTX* ctx, Fd listener, int port, int insidePort)
      : ctx_(ctx), listener_(std::move(listener)), port_(port), insidePort_(insidePort) {
    // Started in the body and not in the initialiser list, because Accept uses members declared
    // after acceptor_, such as the mutex and the list, which must be built first.
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~Relay() override {
    stop_.Wake();  // never drained: every poll of it sees it from now on
    // The acceptor goes first: once it has ended, nothing can add to connections_ any more.
    acceptor_.join();
    // The list is moved out under the lock and joined without it, since a connection's thread
    // needs m_ to take its peer out of the map before it can end. Swapping lists leaves the
    // elements where they are, so the threads' references stay good.
    std::list<Connection> left;
    {
      std::lock_guard lock(m_);
      left.swap(connections_);
    }
    for (Connection& c : left) c.thread.join();
    SSL_CTX_free(ctx_);
  }

  int Port() const override { return port_; }

  // Asked with the remote port the inner server sees. That is the local port ConnectInside bound,
  // so the two sides name a connection by the same number.
  std::string PeerOf(int localPort) const override {
    std::lock_guard lock(m_);
    auto it = peers_.find(localPort);
    return it == peers_.end() ? "" : it->second;
  }

 private:
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void Accept() {
    for (;;) {
      pollfd p[2] = {{listener_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the listener, so a stop wins over a connection that is waiting at the
      // same moment.
      if (p[1].revents) return;
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      Fd conn(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!conn.valid()) continue;
      std::lock_guard lock(m_);
      // Finished threads are collected here, when the next connection comes in. Joining under m_
      // cannot hang: done is set after Serve has returned, so the thread has no more use for the
      // lock.
      connections_.remove_if([](Connection& c) {
        if (!c.done) return false;
        c.thread.join();
        return true;
      });
      // With 47 connections in the list this one becomes the 48th; with 48 it is dropped, and conn
      // closes the socket as it leaves scope.
      if (connections_.size() >= static_cast<size_t>(kMaxConnections)) continue;  // closed as it goes
      Connection& c = connections_.emplace_back();
      // The list keeps c at a fixed address while others come and go. The descriptor is released
      // into the lambda and wrapped again in Serve's argument, so the new thread closes it. The
      // address is turned into text now, as from lasts only for this round.
      c.thread = std::thread([this, &c, fd = conn.release(), peer = AddressText(from)] {
        Serve(Fd(fd), peer);
        c.done = true;
      });
    }
  }

  // Waits until fd is ready for events (or the relay stops); false on stop
  // or when the deadline passes.
  bool Wait(int fd, short events, Clock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Less than a whole millisecond counts as 0 and ends the wait. A poll that times out returns
      // 0, comes round again and leaves here.
      if (left <= 0) return false;
      pollfd p[2] = {{fd, events, 0}, {stop_.fd(), POLLIN, 0}};
      int r = ::poll(p, 2, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || p[1].revents) return false;
      if (r > 0) return true;
    }
  }

  // Runs one connection from handshake to end on its own thread. SSL_free comes before outside is
  // closed, as outside is destroyed only when the function returns; SSL_set_fd does not pass
  // ownership of the descriptor to OpenSSL.
  void Serve(Fd outside, const std::string& peer) {
    SSL* ssl = SSL_new(ctx_);
    if (!ssl) return;
    SSL_set_fd(ssl, outside.get());
    // Partial writes let SSL_write report what it has managed so far. The moving buffer mode is
    // needed because toOutside may grow, and so move in memory, between a write and its retry.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (Handshake(ssl, outside.get())) {
      Fd inside = ConnectInside(peer);
      if (inside.valid()) Pump(ssl, outside.get(), inside.get());
      int localPort = inside.valid() ? LocalPort(inside.get()) : -1;
      // The entry goes while inside is still open. Once the socket is closed the system may give
      // its port to another connection, and a late erase would remove that one's peer.
      std::lock_guard lock(m_);
      peers_.erase(localPort);
    }
    SSL_free(ssl);
  }

  bool Handshake(SSL* ssl, int fd) {
    // One deadline for the whole handshake, so a client that sends a byte now and then does not
    // gain time with each of them.
    const auto deadline = Clock::now() + kHandshakeLimit;
    for (;;) {
      int r = SSL_accept(ssl);
      if (r == 1) return true;
      // SSL_get_error looks at the thread's error queue as well as at r, so the queue is cleared
      // only after it has been asked, and is then empty for the next call.
      int e = SSL_get_error(ssl, r);
      ERR_clear_error();
      if (e == SSL_ERROR_WANT_READ) {
        if (!Wait(fd, POLLIN, deadline)) return false;
      } else if (e == SSL_ERROR_WANT_WRITE) {
        if (!Wait(fd, POLLOUT, deadline)) return false;
      } else {
        return false;  // not TLS, or a client that gave up: nothing to tell
      }
    }
  }

  static int LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
    return ntohs(a.sin_port);
  }

  // Connects to the inner server from a port that is already entered in peers_. The connect itself
  // still blocks; the socket is made non-blocking only afterwards, as Pump needs it.
  Fd ConnectInside(const std::string& peer) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Fd();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(insidePort_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound first, so that the server cannot see the connection before its
    // peer is known.
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) return Fd();
    int port = LocalPort(fd.get());
    {
      std::lock_guard lock(m_);
      peers_[port] = peer;
    }
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 || !NonBlocking(fd.get())) {
      std::lock_guard lock(m_);
      // Every failure after the entry was made takes it out again, so peers_ holds only
      // connections being relayed.
      peers_.erase(port);
      return Fd();
    }
    return fd;
  }

  // Moves bytes both ways until either side has ended and what it sent has
  // been passed on.
  void Pump(SSL* ssl, int outside, int inside) {
    std::string toInside, toOutside;
    bool outsideOpen = true, insideOpen = true;
    bool sslWantsWrite = false;  // the last SSL call needs the socket writable
    int pendingWrite = 0;        // length of an SSL_write to be retried
    for (;;) {
      // TLS in, plain out.
      while (outsideOpen && toInside.size() < kBuffer) {
        char buf[kChunk];
        int r = SSL_read(ssl, buf, sizeof buf);
        if (r > 0) {
          toInside.append(buf, static_cast<size_t>(r));
          continue;
        }
        int e = SSL_get_error(ssl, r);
        ERR_clear_error();
        if (e == SSL_ERROR_WANT_READ) break;
        if (e == SSL_ERROR_WANT_WRITE) {
          sslWantsWrite = true;
          break;
        }
        // A proper TLS close and a broken connection end up here alike. What was already decrypted
        // stays in toInside and is still sent on.
        outsideOpen = false;
      }
      while (!toInside.empty()) {
        ssize_t w = ::send(inside, toInside.data(), toInside.size(), MSG_NOSIGNAL);
        if (w > 0) {
          toInside.erase(0, static_cast<size_t>(w));
          continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) break;
        return;  // the server has gone
      }
      // The server is told of the end only when the buffer is empty, so it sees the last byte
      // before the end of the stream. Repeating the call in later rounds does no harm.
      if (!outsideOpen && toInside.empty()) ::shutdown(inside, SHUT_WR);

      // Plain in, TLS out.
      while (insideOpen && toOutside.size() < kBuffer) {
        char buf[kChunk];
        ssize_t r = ::recv(inside, buf, sizeof buf, 0);
        if (r > 0) {
          toOutside.append(buf, static_cast<size_t>(r));
          continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) break;
        insideOpen = false;
      }
      while (!toOutside.empty() && outsideOpen) {
        // OpenSSL wants an unfinished SSL_write repeated with the same length. If 5000 bytes were
        // held up and toOutside has since grown to 20000, the retry still passes 5000.
        int n = pendingWrite > 0 ? pendingWrite : static_cast<int>(std::min<size_t>(toOutside.size(), kChunk));
        int w = SSL_write(ssl, toOutside.data(), n);
        if (w > 0) {
          toOutside.erase(0, static_cast<size_t>(w));
          pendingWrite = 0;
          sslWantsWrite = false;
          continue;
        }
        int e = SSL_get_error(ssl, w);
        ERR_clear_error();
        pendingWrite = n;
        if (e == SSL_ERROR_WANT_WRITE) {
          sslWantsWrite = true;
          break;
        }
        if (e == SSL_ERROR_WANT_READ) break;
        return;
      }
      // The server has finished and all of its bytes are out: the browser gets a TLS close notice,
      // and its answer is not waited for.
      if (!insideOpen && toOutside.empty()) {
        SSL_shutdown(ssl);
        return;
      }
      if (!outsideOpen && !insideOpen) return;
      if (!outsideOpen && toInside.empty() && !insideOpen) return;

      pollfd p[3] = {{outside, 0, 0}, {inside, 0, 0}, {stop_.fd(), POLLIN, 0}};
      if (outsideOpen) p[0].events = static_cast<short>(POLLIN | (sslWantsWrite ? POLLOUT : 0));
      // A full toOutside stops the reading from the server, so a slow browser in the end holds
      // back the server's sending and not this process's memory.
      if (insideOpen && toOutside.size() < kBuffer) p[1].events |= POLLIN;
      // Asked for only while bytes are waiting. A socket is writable most of the time, and the
      // poll would otherwise return at once, over and over.
      if (!toInside.empty()) p[1].events |= POLLOUT;
      if (::poll(p, 3, -1) < 0 && errno != EINTR) return;
      if (p[2].revents) return;
      if (!outsideOpen && (p[1].revents & (POLLERR | POLLHUP)) && !(p[1].revents & POLLIN)) return;
    }
  }

  SSL_CTX* ctx_;
  Fd listener_;
  const int port_;
  const int insidePort_;
  pc::posix::WakeEvent stop_;
  std::thread acceptor_;
  mutable std::mutex m_;
  std::list<Connection> connections_;
  std::map<int, std::string> peers_;
};

Fd Listen(const BindAddress& a, int& port, std::string& error) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = a.ipv6 ? AF_INET6 : AF_INET;
  if (a.ipv6) {
    auto& a6 = reinterpret_cast<sockaddr_in6&>(addr);
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(static_cast<uint16_t>(a.port));
    ::inet_pton(AF_INET6, a.host.c_str(), &a6.sin6_addr);
    len = sizeof a6;
  } else {
    auto& a4 = reinterpret_cast<sockaddr_in&>(addr);
    a4.sin_family = AF_INET;
    a4.sin_port = htons(static_cast<uint16_t>(a.port));
    ::inet_pton(AF_INET, a.host.c_str(), &a4.sin_addr);
    len = sizeof a4;
  }
  Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Lets a restarted hub bind the port again while old connections on it are still in their
  // closing wait.
  int one = 1;
  if (!fd.valid() || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd.get(), 64) != 0) {
    error = "cannot listen on " + a.HostPort() + ": " + std::strerror(errno);
    return Fd();
  }
  // Read back from the socket because a.port may be 0, in which case the system has chosen the
  // number.
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &blen);
  port =
      ntohs(a.ipv6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  return fd;
}

}  // namespace

std::unique_ptr<TlsRelay> TlsRelay::Start(const BindAddress& outside, int insidePort, const std::string& certFile,
                                          const std::string& keyFile, std::string& error) {
  // OpenSSL's own words for a missing file are its error codes'; the
  // system's are plainer.
  for (const std::string* file : {&certFile, &keyFile}) {
    // Opened only to learn whether it can be read; the descriptor is closed at the end of each
    // round, and OpenSSL opens the file again by name.
    Fd probe(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
    if (!probe.valid()) {
      error = std::string("cannot read the ") + (file == &certFile ? "certificate " : "key ") + *file + ": " +
              std::strerror(errno);
      return nullptr;
    }
  }
  // From here each way out has to free ctx, until the Relay takes it over and frees it in its
  // destructor.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    error = SslError("cannot set up TLS");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // The certificate is loaded first, so that there is something to match the key against. The
  // chain form also takes the intermediate certificates that follow it in the file.
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
    error = SslError("cannot load the certificate " + certFile);
  } else if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = SslError("cannot load the key " + keyFile);
  } else if (SSL_CTX_check_private_key(ctx) != 1) {
    error = SslError("the key " + keyFile + " is not the certificate's");
  }
  // Decides by the text alone, so the caller must pass error in empty.
  if (!error.empty()) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  int port = 0;
  Fd listener = Listen(outside, port, error);
  if (!listener.valid()) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return std::make_unique<Relay>(ctx, std::move(listener), port, insidePort);
}

}  // namespace vnode::hub::web
