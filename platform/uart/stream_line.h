// A line on a connected byte stream: a socket, a pipe pair, stdio. Carrier is
// up while the stream is; the far end closing it is a hang-up, and so is the
// chip dropping DTR, which closes the stream on our side.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/posix/fd.h"
#include "platform/uart/line.h"
#include "platform/uart/rlogin_filter.h"
#include "platform/uart/settings.h"
#include "platform/uart/telnet_codec.h"

namespace pc::uart {

// "HOST:PORT", "[v6]:PORT": how a line names an internet address.
std::string HostPort(const std::string& host, uint16_t port);
// An internet socket address as HostPort writes it ("?:0" for another
// family).
std::string AddressText(const sockaddr* a);

// What a stream carries besides the caller's bytes, and who is on it, as the
// line setting says (telnet=, rlogin=, peer=).
struct StreamProtocol {
  bool telnet = false;
  bool telnetAgreed = false;
  bool rlogin = false;
  std::string peer;  // the caller's address when the stream itself does not know it
};
StreamProtocol ProtocolOf(const PortSetting& setting);

class StreamLine : public Line {
 public:
  // How dropping DTR lets go of the caller.
  enum class HangUp { kClose, kReleaseStdio };

  explicit StreamLine(bool telnet) : StreamLine(StreamProtocol{telnet, false, false, {}}) {}
  explicit StreamLine(const StreamProtocol& protocol);
  ~StreamLine() override;

  // Takes a connected stream, closed with the line: one descriptor both
  // ways (a socket), or one each way (stdio; an empty one for a way the
  // stream does not go).
  void Attach(posix::Fd stream, HangUp hangUp = HangUp::kClose);
  void Attach(posix::Fd readEnd, posix::Fd writeEnd, HangUp hangUp = HangUp::kClose);

  std::string Open() override { return {}; }
  WaitSet Wait() const override;
  void Read(std::vector<RxByte>& out) override;
  size_t Write(const uint8_t* data, size_t n) override;
  bool HasOwnOutput() const override;
  uint8_t ModemInputs() const override;
  void SetPins(const LinePins& pins) override;
  void Close() override;
  // The far end of an internet socket.
  std::string PeerAddress() const override { return peer_; }

  bool Connected() const { return readFd_ >= 0 || writeFd_ >= 0; }

 protected:
  // The far end went away, or we hung up.
  void Disconnect();

 private:
  ssize_t RawWrite(const void* p, size_t n);
  void FlushWire();

  posix::Fd readEnd_;   // the stream both ways, or its reading end
  posix::Fd writeEnd_;  // its writing end, when that is a descriptor of its own
  int readFd_ = -1;     // what is read and written: -1 once disconnected
  int writeFd_ = -1;
  bool readIsSocket_ = false;
  bool writeIsSocket_ = false;
  HangUp hangUp_ = HangUp::kClose;
  std::string peer_;  // read when the stream is attached
  uint32_t dtrDrops_ = 0;
  uint32_t breaks_ = 0;
  std::unique_ptr<TelnetCodec> telnet_;
  std::unique_ptr<RloginFilter> rlogin_;
};

}  // namespace pc::uart
