// A caller's telnet client as the tests and the soak speak it (libtelnet):
// it lets the BBS echo and suppress go-ahead, and takes binary mode both
// ways, or stays a plain network virtual terminal that ends a line with
// CR NUL. It owns no socket: the line's bytes go in through Receive, and
// what it sends and the data it takes out come back through two callbacks.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct telnet_t;

namespace test_support {

class TelnetPeer {
 public:
  enum class Mode { kBinary, kNvt };
  using Bytes = std::function<void(const char* data, size_t size)>;
  // send: bytes for the line (answers to the server's options included);
  // data: the data bytes that arrive, telnet commands taken out (and, as a
  // plain NVT, CR NUL read as CR).
  TelnetPeer(Mode mode, Bytes send, Bytes data);
  ~TelnetPeer();
  TelnetPeer(const TelnetPeer&) = delete;
  TelnetPeer& operator=(const TelnetPeer&) = delete;

  Mode mode() const { return mode_; }
  // Bytes as the line carried them from the server.
  void Receive(const char* bytes, size_t size);
  // Keys typed by the caller: IAC doubled, and Enter sent as CR NUL by a
  // plain NVT, as a telnet client does.
  void Send(const std::string& keys);

 private:
  void Data(const char* bytes, size_t size);
  Mode mode_;
  Bytes send_, data_;
  telnet_t* t_ = nullptr;
  bool afterCr_ = false;
};

}  // namespace test_support
