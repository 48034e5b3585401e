/*
 * Speaks WebSocket over a loopback TCP socket, sending masked frames and reading whole frames back
 * against a deadline. The constructor does the HTTP upgrade and leaves its outcome in status_, so
 * a caller checks that before sending. Incoming bytes pass through ReadExactly; Receive takes
 * frames apart with it, and ReceiveUntil calls Receive until a message suits. A failed recv or a
 * close frame sets closed_, and nothing resets it.
 */
#include "tests/web/ws_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace webtest {

WsClient::WsClient(int port, const std::string& path, const std::vector<std::string>& headers)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  for (const std::string& h : headers) request += h + "\r\n";
  request += "\r\n";
  if (::send(fd_.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string head;
  // The head is read a byte at a time so that nothing past the blank line is consumed: a frame
  // sent right behind it stays in the socket for Receive.
  while (head.find("\r\n\r\n") == std::string::npos) {
    char c;
    if (!ReadExactly(&c, 1, deadline)) break;
    head += c;
  }
  // The prefix is 9 characters long, so "HTTP/1.1 101 ..." gives 101; without it the status stays
  // 0.
  if (head.rfind("HTTP/1.1 ", 0) == 0) status_ = std::atoi(head.c_str() + 9);
}

bool WsClient::ReadExactly(void* to, size_t n, std::chrono::steady_clock::time_point deadline) {
  auto* p = static_cast<char*>(to);
  while (n > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd_.get(), POLLIN, 0};
    // A timeout and an interrupted poll both go round again, and the check on the time left ends
    // the wait.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t r = ::recv(fd_.get(), p, n, 0);
    if (r <= 0) {
      // Set here and not on a timeout, so Closed() tells the two failures apart.
      closed_ = true;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WsClient::SendFrame(uint8_t first, const std::string& payload) {
  std::string frame(1, static_cast<char>(first));
  const size_t n = payload.size();
  // Lengths to 125 fit in the second byte, whose high bit marks the frame as masked. A length of
  // 300 becomes 0xFE, 0x01, 0x2C: the marker 126, then two bytes, high one first.
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF);
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(mask, 4);
  for (size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return ::send(fd_.get(), frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

bool WsClient::SendText(const std::string& text) { return SendFrame(0x81, text); }

std::optional<std::string> WsClient::Receive(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    uint8_t head[2];
    if (!ReadExactly(head, 2, deadline)) return std::nullopt;
    uint64_t n = head[1] & 0x7F;
    if (n == 126 || n == 127) {
      uint8_t ext[8];
      size_t bytes = n == 126 ? 2 : 8;
      if (!ReadExactly(ext, bytes, deadline)) return std::nullopt;
      n = 0;
      for (size_t i = 0; i < bytes; ++i) n = n << 8 | ext[i];
    }
    std::string payload(n, '\0');
    if (n > 0 && !ReadExactly(payload.data(), n, deadline)) return std::nullopt;
    const int opcode = head[0] & 0x0F;
    if (opcode == 0x8) {
      closed_ = true;
      return std::nullopt;
    }
    // A ping is answered with a pong of the same payload, and the wait goes on under the same
    // deadline.
    if (opcode == 0x9) {
      SendFrame(0x8A, payload);
      continue;
    }
    if (opcode == 0x1) return payload;
  }
}

std::optional<std::string> WsClient::ReceiveUntil(const std::function<bool(const std::string&)>& want,
                                                  std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Passing on only the time left keeps the whole search within limit, however many messages
    // want turns down.
    auto m = Receive(left);
    if (!m) return std::nullopt;
    if (want(*m)) return m;
  }
}

}  // namespace webtest
