/*
 * Serves a single telnet caller over a blocking socket, with libtelnet separating the protocol
 * from what is typed. Listen must succeed before Accept, which creates the telnet state that Send
 * and WaitForKeyOrHangup use. Bytes received go into telnet_recv, and libtelnet answers through
 * Handler, which passes data and outgoing bytes to OnEvent. OnEvent reports back only through the
 * flags gotData_ and hungUp_.
 */
#include "tools/vireo-node/telnet_caller.h"

#include <arpa/inet.h>
#include <libtelnet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/posix/write_all.h"

namespace vnode {
namespace {

// What the BBS offers: it echoes and suppresses go-ahead; binary both ways
// so every byte of the door's screens passes unchanged.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

void Handler(telnet_t*, telnet_event_t* ev, void* user) {
  auto* self = static_cast<TelnetCaller*>(user);
  switch (ev->type) {
    case TELNET_EV_DATA: self->OnEvent(TELNET_EV_DATA, ev->data.buffer, ev->data.size); break;
    case TELNET_EV_SEND: self->OnEvent(TELNET_EV_SEND, ev->data.buffer, ev->data.size); break;
    default: break;
  }
}

}  // namespace

TelnetCaller::~TelnetCaller() { Close(); }

bool TelnetCaller::Listen(const std::string& where, std::string& error) {
  std::string host = "127.0.0.1", port = where;
  // The last colon splits host from port, so "[::1]:2323" gives "[::1]" and "2323"; the brackets
  // then come off because getaddrinfo takes the bare address.
  auto colon = where.rfind(':');
  if (colon != std::string::npos) {
    host = where.substr(0, colon);
    port = where.substr(colon + 1);
    if (host.empty()) host = "127.0.0.1";
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  }
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  struct addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    error = "cannot listen on " + where + ": " + gai_strerror(rc);
    return false;
  }
  int why = EADDRNOTAVAIL;  // of the last address tried
  for (auto* ai = res; ai && !listen_.valid(); ai = ai->ai_next) {
    pc::posix::Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd.valid()) {
      why = errno;
      continue;
    }
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Moving fd into listen_ makes it valid and so ends the loop at the first address that works;
    // otherwise fd closes itself and the next address is tried.
    if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd.get(), 1) == 0) listen_ = std::move(fd);
    else why = errno;
  }
  ::freeaddrinfo(res);
  if (!listen_.valid()) {
    error = "cannot listen on " + where + ": " + std::strerror(why);
    return false;
  }
  // Asks the socket itself for its address, since port 0 lets the kernel choose one.
  struct sockaddr_storage ss {};
  socklen_t len = sizeof ss;
  ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&ss), &len);
  char hostBuf[NI_MAXHOST], portBuf[NI_MAXSERV];
  ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, hostBuf, sizeof hostBuf, portBuf, sizeof portBuf,
                NI_NUMERICHOST | NI_NUMERICSERV);
  std::printf("vireo-node: waiting for a telnet caller on %s:%s\n", hostBuf, portBuf);
  std::fflush(stdout);
  return true;
}

bool TelnetCaller::Accept(std::string& error) {
  for (;;) {
    fd_.Reset(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (fd_.valid()) break;
    if (errno == EINTR) continue;
    error = std::string("cannot answer the caller: ") + std::strerror(errno);
    return false;
  }
  // Closing the listener here means no second caller can be answered.
  listen_.Reset();
  int one = 1;
  ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // fd_ must be set by now: each negotiate call below sends at once, through Handler and OnEvent,
  // to that socket.
  telnet_ = telnet_init(kOptions, Handler, 0, this);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  std::printf("vireo-node: caller connected\n");
  std::fflush(stdout);
  return true;
}

void TelnetCaller::OnEvent(int type, const char* data, size_t size) {
  if (type == TELNET_EV_SEND) {
    if (fd_.valid() && pc::posix::SendAll(fd_.get(), data, size) != 0) hungUp_ = true;
  } else if (type == TELNET_EV_DATA && size > 0) {
    gotData_ = true;
  }
}

void TelnetCaller::Send(const std::string& text) {
  // telnet_send doubles any 0xFF byte, so that the caller's side does not read it as a command.
  if (telnet_ && Connected()) telnet_send(telnet_, text.data(), text.size());
}

void TelnetCaller::WaitForKeyOrHangup(int seconds) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  // Forgets earlier input, so only data read during this wait ends it.
  gotData_ = false;
  while (Connected() && !gotData_) {
    // Worked out anew each round, because a signal or a pure negotiation reply wakes the loop
    // without setting gotData_. With 10 seconds asked and a reply after 3, the next poll waits at
    // most 7000 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p = {fd_.get(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[512];
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    // Zero means the caller closed the connection; an error is treated as a hang-up too.
    if (n <= 0) {
      hungUp_ = true;
      break;
    }
    telnet_recv(telnet_, buf, static_cast<size_t>(n));
  }
}

void TelnetCaller::Close() {
  if (telnet_) {
    telnet_free(telnet_);
    telnet_ = nullptr;
  }
  fd_.Reset();
  listen_.Reset();
}

}  // namespace vnode
