/*
 * Queues POST requests and sends them one at a time from a worker thread. Post adds to the queue
 * under m_ and wakes Run, which takes the oldest request and calls Deliver without the lock, so
 * callers never wait for a transfer. Deliver repeats TryOnce as the policy allows, sleeping in
 * PauseFor between tries. The queue, the counts and stopping_ are guarded by m_; abort_ is atomic
 * because libcurl's progress callback reads it in the middle of a transfer.
 */
#include "tools/vireo-node/hub/notify/http_post.h"

#include <curl/curl.h>

#include <atomic>
#include <mutex>

namespace vnode::hub {

namespace {

void CurlInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Claims every byte as handled: a smaller count would make libcurl fail the transfer, and with no
// callback it would write the answer to stdout.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// Called by libcurl while a transfer runs, connecting included, at least
// once a second: a non-zero answer cuts it off.
int Abort(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

// 4000 ms reads "4 s" and 1500 ms reads "1500 ms", so no fraction is lost.
std::string Seconds(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

}  // namespace

HttpPoster::HttpPoster(std::string name, std::string origin, PostPolicy policy, LogFn log)
    : name_(std::move(name)), origin_(std::move(origin)), policy_(std::move(policy)), log_(std::move(log)) {
  // Must come before the worker starts, as Run makes its handle at once. The thread is started in
  // the body, when every member it uses has been built.
  CurlInitOnce();
  worker_ = std::thread([this] { Run(); });
}

HttpPoster::~HttpPoster() {
  // Cuts off a running transfer, which does not look at stopping_. That flag is set under m_ so
  // the worker cannot miss the wake-up between testing it and going to sleep.
  abort_ = true;
  {
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

bool HttpPoster::Post(PostRequest request) {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (!request.supersedes.empty()) {
      for (PostRequest& waiting : queue_) {
        if (waiting.supersedes == request.supersedes) {
          // The newer request takes the old one's place in line. The queue does not grow, so this
          // works even when it is full, and no wake-up is needed. A request already being sent has
          // left the queue and is not replaced.
          waiting = std::move(request);
          return true;
        }
      }
    }
    if (queue_.size() >= policy_.queueLimit) {
      ++counts_.dropped;
      // The log is called with m_ held here, so a LogFn must not call Post or Tally on this
      // poster. It is also called from the worker, in Deliver.
      const uint64_t dropped = counts_.dropped;
      // Once, then every hundredth: a dead service must not fill the log.
      if (dropped == 1 || dropped % 100 == 0)
        log_(name_ + ": " + std::to_string(policy_.queueLimit) + " messages wait for " + origin_ + "; " +
             std::to_string(dropped) + " dropped so far");
      return false;
    }
    queue_.push_back(std::move(request));
  }
  wake_.notify_all();
  return true;
}

HttpPoster::Counts HttpPoster::Tally() const {
  std::lock_guard<std::mutex> lock(m_);
  return counts_;
}

void HttpPoster::Run() {
  CURL* curl = curl_easy_init();
  for (;;) {
    PostRequest request;
    {
      std::unique_lock<std::mutex> lock(m_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Checked before the queue is touched, so whatever still waits at shutdown is dropped.
      if (stopping_) break;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    const bool ok = Deliver(curl, request);
    std::lock_guard<std::mutex> lock(m_);
    ++(ok ? counts_.delivered : counts_.failed);
  }
  if (curl) curl_easy_cleanup(curl);
}

bool HttpPoster::PauseFor(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(m_);
  // The predicate sends the thread back to sleep when Post's notify wakes it, so new requests do
  // not shorten a pause.
  return !wake_.wait_for(lock, pause, [this] { return stopping_; });
}

bool HttpPoster::Deliver(void* curl, const PostRequest& request) {
  // With the default pauses of 1 s and 4 s there are 3 tries. At 10 s a try, a dead service holds
  // the worker for about 35 s while newer requests queue up.
  const size_t tries = policy_.retryPauses.size() + 1;
  for (size_t attempt = 1;; ++attempt) {
    std::string error;
    const long status = TryOnce(curl, request, error);
    if (status == 0) return true;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (stopping_) return false;
    }
    const std::string what = status > 0 ? "answered HTTP " + std::to_string(status) : "failed: " + error;
    // A refusal will not change on its own (a bad token, a wrong address);
    // a service that is down, overloaded or slow may recover.
    const bool again = status < 0 || status >= 500 || status == 408 || status == 429;
    // Redirects end here as well: libcurl follows none unless told to, so a 302 arrives as a plain
    // status.
    if (!again) {
      log_(name_ + ": POST to " + origin_ + " " + what + "; not tried again");
      return false;
    }
    // Also guards the index below: with two pauses, tries 1 and 2 read entries 0 and 1, and try 3
    // returns here.
    if (attempt == tries) {
      log_(name_ + ": POST to " + origin_ + " " + what + "; given up after " + std::to_string(tries) + " tries");
      return false;
    }
    const std::chrono::milliseconds pause = policy_.retryPauses[attempt - 1];
    log_(name_ + ": POST to " + origin_ + " " + what + " (try " + std::to_string(attempt) + " of " +
         std::to_string(tries) + "); again in " + Seconds(pause));
    if (!PauseFor(pause)) return false;
  }
}

long HttpPoster::TryOnce(void* c, const PostRequest& request, std::string& error) {
  {
    std::lock_guard<std::mutex> lock(m_);
    ++counts_.tries;
  }
  if (!c) {
    error = "libcurl could not make a transfer";
    return -1;
  }
  // Clears the options of the previous request but keeps open connections for reuse.
  curl_easy_reset(c);
  char errorText[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  const std::string contentType = "Content-Type: " + request.contentType;
  headers = curl_slist_append(headers, contentType.c_str());
  // No "Expect: 100-continue" wait before a larger body.
  headers = curl_slist_append(headers, "Expect:");
  for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  // Whichever form is compiled in, a URL of another scheme fails the try.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer, so the body must stay unchanged until the transfer ends. The
  // explicit size lets it hold zero bytes.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "vireo-node");
  // Keeps libcurl from using signals for its time-outs, which does not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(policy_.connectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(policy_.totalTimeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
  // The progress callback is off by default; without this line Abort would never be called.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Abort);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &abort_);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The handle outlives this call, so it must not keep pointers to the freed list or to errorText
  // on this stack.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  // Tested before the status: a transfer that broke off after a 200 line is still a failure and is
  // tried again.
  if (rc != CURLE_OK) {
    error = errorText[0] ? errorText : curl_easy_strerror(rc);
    return -1;
  }
  // 204 gives 0, while 302 and 503 come back as they are for Deliver to judge.
  return status >= 200 && status < 300 ? 0 : status;
}

}  // namespace vnode::hub
