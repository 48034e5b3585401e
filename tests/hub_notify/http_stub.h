// A small HTTP server on the loopback standing in for ntfy and a webhook:
// it keeps every request it is sent (method, target, headers, body) and
// answers as the test says: a status, or a number of failures first, or
// nothing at all (a server that hangs). HTTP is parsed only as far as a
// test needs: a request line, headers and a Content-Length body.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/fd.h"

namespace hub_test {

struct SeenRequest {
  std::string method, target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
  }
};

class HttpStub {
 public:
  HttpStub();  // listening on 127.0.0.1 at a free port
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  std::string Url(const std::string& path) const;  // http://127.0.0.1:PORT/path
  // Every request is answered with status, after the first failures ones
  // answered with failStatus.
  void Answer(int status, int failures = 0, int failStatus = 503);
  // Requests are read and never answered until the stub goes.
  void Hang(bool hang);

  std::vector<SeenRequest> Requests() const;
  bool WaitForRequests(size_t count) const;

 private:
  void Accept();
  void Serve(pc::posix::Fd client);

  pc::posix::Fd listen_;
  pc::posix::Fd stop_;  // an eventfd: readable once the stub stops
  int port_ = 0;
  mutable std::mutex m_;
  std::vector<SeenRequest> requests_;
  int status_ = 200, failures_ = 0, failStatus_ = 503;
  bool hang_ = false;
  std::vector<std::thread> clients_;
  std::thread acceptor_;
};

}  // namespace hub_test
