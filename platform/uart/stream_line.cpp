#include "platform/uart/stream_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/uart/lines.h"

namespace pc::uart {
namespace {

constexpr size_t kReadChunk = 4096;
// Telnet-encoded bytes allowed to wait for the socket before the line stops
// taking data.
constexpr size_t kWireLimit = 4096;

bool IsSocket(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

// The far end of a connected internet socket; empty for anything else.
std::string PeerOf(int fd) {
  struct sockaddr_storage peer {};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
  if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return {};
  return AddressText(reinterpret_cast<sockaddr*>(&peer));
}

}  // namespace

std::string HostPort(const std::string& host, uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string AddressText(const sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (a->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(a);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (a->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  return HostPort(text, port);
}

StreamProtocol ProtocolOf(const PortSetting& s) { return {s.telnet, s.telnetAgreed, s.rlogin, s.peer}; }

StreamLine::StreamLine(const StreamProtocol& protocol) : peer_(protocol.peer) {
  if (protocol.telnet) {
    telnet_ = std::make_unique<TelnetCodec>();
    if (protocol.telnetAgreed) telnet_->StartAgreed();
    else telnet_->Start();
  } else if (protocol.rlogin) {
    rlogin_ = std::make_unique<RloginFilter>();
  }
}

StreamLine::~StreamLine() { Close(); }

void StreamLine::Attach(posix::Fd stream, HangUp hangUp) {
  const int fd = stream.get();
  Attach(std::move(stream), posix::Fd(), hangUp);
  writeFd_ = fd;
  writeIsSocket_ = readIsSocket_;
}

void StreamLine::Attach(posix::Fd readEnd, posix::Fd writeEnd, HangUp hangUp) {
  readFd_ = readEnd.get();
  writeFd_ = writeEnd.get();
  readEnd_ = std::move(readEnd);
  writeEnd_ = std::move(writeEnd);
  hangUp_ = hangUp;
  readIsSocket_ = IsSocket(readFd_);
  writeIsSocket_ = IsSocket(writeFd_);
  // An address the setting gives is the caller's; the stream's own may be
  // the far end of a bridge.
  if (peer_.empty()) peer_ = readIsSocket_ ? PeerOf(readFd_) : writeIsSocket_ ? PeerOf(writeFd_) : std::string();
}

Line::WaitSet StreamLine::Wait() const {
  WaitSet w;
  // Each telnet request the peer sends has its answer queued; a peer that
  // asks and never reads gets nothing more taken until it has read the
  // answers, so they cannot pile up without end.
  const bool answersWaiting = telnet_ && telnet_->Wire().size() >= kWireLimit;
  w.readFd = answersWaiting ? -1 : readFd_;
  w.writeFd = writeFd_;
  return w;
}

void StreamLine::Read(std::vector<RxByte>& out) {
  if (readFd_ < 0) return;
  uint8_t buf[kReadChunk];
  const ssize_t n = readIsSocket_ ? recv(readFd_, buf, sizeof buf, MSG_DONTWAIT) : read(readFd_, buf, sizeof buf);
  if (n > 0) {
    if (telnet_) {
      telnet_->Decode(buf, static_cast<size_t>(n), out);
    } else if (rlogin_) {
      rlogin_->Feed(buf, static_cast<size_t>(n), out);
    } else {
      for (ssize_t i = 0; i < n; ++i) out.push_back({buf[i], 0});
    }
    return;
  }
  if (n < 0 && WouldBlock(errno)) return;
  Disconnect();  // end of stream, or the connection broke
}

ssize_t StreamLine::RawWrite(const void* p, size_t n) {
  if (writeIsSocket_) return send(writeFd_, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
  return write(writeFd_, p, n);
}

void StreamLine::FlushWire() {
  if (!telnet_ || writeFd_ < 0) return;
  std::string& wire = telnet_->Wire();
  while (!wire.empty()) {
    const ssize_t w = RawWrite(wire.data(), wire.size());
    if (w > 0) {
      wire.erase(0, static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && WouldBlock(errno)) return;
    Disconnect();
    return;
  }
}

size_t StreamLine::Write(const uint8_t* data, size_t n) {
  if (writeFd_ < 0) return n;  // a dead line swallows what is sent
  if (telnet_) {
    FlushWire();
    if (writeFd_ < 0) return n;
    if (n == 0 || telnet_->Wire().size() >= kWireLimit) return 0;
    telnet_->Encode(data, n);
    FlushWire();
    return n;
  }
  if (n == 0) return 0;
  const ssize_t w = RawWrite(data, n);
  if (w >= 0) return static_cast<size_t>(w);
  if (WouldBlock(errno)) return 0;
  Disconnect();
  return n;
}

bool StreamLine::HasOwnOutput() const { return telnet_ && writeFd_ >= 0 && !telnet_->Wire().empty(); }

uint8_t StreamLine::ModemInputs() const {
  // A stream has no modem; one that is there is ready and, while
  // connected, has carrier.
  uint8_t in = reg::kMsrCts | reg::kMsrDsr;
  if (Connected()) in |= reg::kMsrDcd;
  return in;
}

void StreamLine::SetPins(const LinePins& pins) {
  // A telnet caller hears a break as the protocol's BREAK command.
  if (pins.breaks != breaks_ && telnet_ && Connected()) {
    telnet_->SendBreak();
    FlushWire();
  }
  breaks_ = pins.breaks;
  const bool dropped = pins.dtrDrops != dtrDrops_;
  dtrDrops_ = pins.dtrDrops;
  if (dropped && Connected()) {
    if (writeIsSocket_) shutdown(writeFd_, SHUT_RDWR);
    if (readIsSocket_ && readFd_ != writeFd_) shutdown(readFd_, SHUT_RDWR);
    if (hangUp_ == HangUp::kReleaseStdio) {
      // The caller hears the hang-up only when no descriptor of ours keeps
      // the stream open, the original 0 and 1 included.
      const posix::Fd null(open("/dev/null", O_RDWR | O_CLOEXEC));
      if (null.valid()) {
        dup2(null.get(), STDIN_FILENO);
        dup2(null.get(), STDOUT_FILENO);
      }
    }
    Disconnect();
  }
}

void StreamLine::Disconnect() {
  readEnd_.Reset();
  writeEnd_.Reset();
  readFd_ = writeFd_ = -1;
}

void StreamLine::Close() { Disconnect(); }

}  // namespace pc::uart
