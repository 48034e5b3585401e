// HTTP POSTs made on a thread of their own, so that a slow or dead service
// never holds up the hub or a door: Post only queues. Each request is
// tried a few times with growing pauses between, within a time-out per
// try; what fails is said in the log, never fatal. libcurl makes the
// requests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/vireo-node/hub/notify/log.h"

namespace vnode::hub {

struct PostPolicy {
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds totalTimeout{10000};  // per try, connecting included
  // The pauses before the second, third, ... try: as many tries as pauses
  // and one.
  std::vector<std::chrono::milliseconds> retryPauses{std::chrono::seconds(1), std::chrono::seconds(4)};
  size_t queueLimit = 64;  // requests waiting; more are dropped (and said)
};

struct PostRequest {
  std::string url;
  std::string body;
  std::string contentType = "application/json";
  // Sent but never logged (an Authorization header).
  std::vector<std::string> headers;
  // Non-empty: a newer request with the same key replaces one still
  // waiting, as a node's latest state makes its earlier one moot.
  std::string supersedes;
};

class HttpPoster {
 public:
  // name says which service in the log ("notify", "webhook"); origin is
  // the part of the address the log may show (ServiceUrl::Origin).
  HttpPoster(std::string name, std::string origin, PostPolicy policy, LogFn log);
  // Stops at once: a transfer in flight is cut off, what waits is dropped.
  ~HttpPoster();
  HttpPoster(const HttpPoster&) = delete;
  HttpPoster& operator=(const HttpPoster&) = delete;

  // Queues the request; never waits. False when it was dropped (the queue
  // is full).
  bool Post(PostRequest request);

  struct Counts {
    uint64_t delivered = 0;  // a 2xx answer
    uint64_t failed = 0;     // given up on
    uint64_t dropped = 0;    // never tried: the queue was full
    uint64_t tries = 0;      // requests made, retries included
  };
  Counts Tally() const;

 private:
  void Run();
  // Tries with pauses between; false when given up on.
  bool Deliver(void* curl, const PostRequest& request);
  // One try: 0 on a 2xx answer, else the HTTP status or -1 for a transfer
  // that failed (what, in error).
  long TryOnce(void* curl, const PostRequest& request, std::string& error);
  bool PauseFor(std::chrono::milliseconds pause);  // false when stopping

  const std::string name_, origin_;
  const PostPolicy policy_;
  LogFn log_;
  mutable std::mutex m_;
  std::condition_variable wake_;
  std::deque<PostRequest> queue_;
  bool stopping_ = false;
  std::atomic<bool> abort_{false};  // read by the transfer in flight
  Counts counts_;
  std::thread worker_;
};

}  // namespace vnode::hub
