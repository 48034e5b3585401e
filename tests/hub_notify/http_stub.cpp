#include "tests/hub_notify/http_stub.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "tests/support/wait_until.h"

namespace hub_test {

namespace {

// Waits for fd to be readable or the stub to stop; false on the stop.
bool Readable(int fd, int stop) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  for (;;) {
    const int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return false;
    return true;
  }
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

HttpStub::HttpStub() {
  listen_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  stop_.Reset(::eventfd(0, EFD_CLOEXEC));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (!listen_.valid() || !stop_.valid() || ::bind(listen_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_.get(), 16) != 0 || ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("the HTTP stub cannot listen");
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

HttpStub::~HttpStub() {
  const uint64_t one = 1;
  (void)!::write(stop_.get(), &one, sizeof one);
  acceptor_.join();
  for (std::thread& t : clients_) t.join();
}

std::string HttpStub::Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

void HttpStub::Answer(int status, int failures, int failStatus) {
  std::lock_guard<std::mutex> lock(m_);
  status_ = status;
  failures_ = failures;
  failStatus_ = failStatus;
}

void HttpStub::Hang(bool hang) {
  std::lock_guard<std::mutex> lock(m_);
  hang_ = hang;
}

std::vector<SeenRequest> HttpStub::Requests() const {
  std::lock_guard<std::mutex> lock(m_);
  return requests_;
}

bool HttpStub::WaitForRequests(size_t count) const {
  return test_support::WaitUntil([&] { return Requests().size() >= count; });
}

void HttpStub::Accept() {
  while (Readable(listen_.get(), stop_.get())) {
    pc::posix::Fd client(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.valid()) continue;
    std::lock_guard<std::mutex> lock(m_);
    clients_.emplace_back([this, fd = client.release()] { Serve(pc::posix::Fd(fd)); });
  }
}

void HttpStub::Serve(pc::posix::Fd client) {
  // Requests on one connection, one after the other (libcurl keeps it).
  std::string in;
  for (;;) {
    size_t headEnd;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
      char buf[4096];
      if (!Readable(client.get(), stop_.get())) return;
      const ssize_t n = ::recv(client.get(), buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
    }
    SeenRequest r;
    const std::string head = in.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
    r.method = requestLine.substr(0, sp1);
    r.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
      const size_t next = head.find("\r\n", lineEnd + 2);
      const std::string line =
          head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        const size_t v = line.find_first_not_of(' ', colon + 1);
        r.headers[Lower(line.substr(0, colon))] = v == std::string::npos ? "" : line.substr(v);
      }
      lineEnd = next;
    }
    const size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    while (in.size() < headEnd + 4 + length) {
      char buf[4096];
      if (!Readable(client.get(), stop_.get())) return;
      const ssize_t n = ::recv(client.get(), buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
    }
    r.body = in.substr(headEnd + 4, length);
    in.erase(0, headEnd + 4 + length);
    int status;
    bool hang;
    {
      std::lock_guard<std::mutex> lock(m_);
      requests_.push_back(r);
      hang = hang_;
      status = failures_ > 0 ? failStatus_ : status_;
      if (failures_ > 0) --failures_;
    }
    if (hang) {
      // Holds the connection without a word until the stub goes.
      Readable(stop_.get(), stop_.get());
      return;
    }
    const std::string answer =
        "HTTP/1.1 " + std::to_string(status) + " Stub\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";
    if (::send(client.get(), answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
  }
}

}  // namespace hub_test
