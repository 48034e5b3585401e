// A WebSocket client of the web console's tests, small on purpose: the
// opening handshake with the headers a test chooses (a cookie, an Origin),
// masked frames out, whole unmasked frames in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/fd.h"

namespace webtest {

class WsClient {
 public:
  // Connects to 127.0.0.1:port and asks to upgrade path.
  WsClient(int port, const std::string& path, const std::vector<std::string>& headers);
  // The HTTP status of the answer to the upgrade (101 when it was taken).
  int Status() const { return status_; }
  bool SendText(const std::string& text);
  // One frame as given: its first byte (FIN and opcode) and payload.
  bool SendFrame(uint8_t first, const std::string& payload);
  // The next text message; nothing when the server closed or the limit passed.
  std::optional<std::string> Receive(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Messages until one satisfies want; that one, or nothing.
  std::optional<std::string> ReceiveUntil(const std::function<bool(const std::string&)>& want,
                                          std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool Closed() const { return closed_; }

 private:
  bool ReadExactly(void* to, size_t n, std::chrono::steady_clock::time_point deadline);
  pc::posix::Fd fd_;
  int status_ = 0;
  bool closed_ = false;
};

}  // namespace webtest
