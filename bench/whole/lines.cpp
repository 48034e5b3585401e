/*
 * Makes connected loopback socket pairs and runs one background thread that drains the registered
 * descriptors. Run polls them, strips telnet commands where asked and stores the data bytes per
 * descriptor, while other threads read the totals or wait on the condition variable. One mutex
 * guards the stream table and the stop flag. Add and Remove change the table first and then write
 * to an eventfd, so that the thread leaves poll and builds its list again.
 */
#include "bench/whole/lines.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "bench/whole/processes.h"

namespace bench {
namespace {

// WILL, WONT, DO and DONT are the consecutive codes 251 to 254, so one range test covers them.
constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
constexpr size_t kWindow = 1 << 18;

}  // namespace

// The state outlives the call, so a command split between two reads is still removed. 255 255
// yields one data byte 255; 255 251 1 yields nothing, as kOption swallows the third byte. Output
// is appended to data, which the caller clears.
void TelnetFilter::Feed(const char* p, size_t n, std::string& data) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(p[i]);
    switch (state_) {
      case State::kData:
        if (b == kIac) state_ = State::kCommand;
        else data += static_cast<char>(b);
        break;
      case State::kCommand:
        if (b == kIac) {
          data += static_cast<char>(b);
          state_ = State::kData;
        } else if (b == kSb) {
          state_ = State::kSub;
        } else if (b >= kWill && b <= kDont) {
          state_ = State::kOption;
        } else {
          state_ = State::kData;
        }
        break;
      case State::kOption: state_ = State::kData; break;
      case State::kSub:
        if (b == kIac) state_ = State::kSubCommand;
        break;
      // Only 255 240 ends a subnegotiation; 255 before another value, a doubled 255 included,
      // stays inside it.
      case State::kSubCommand: state_ = b == kSe ? State::kData : State::kSub; break;
    }
  }
}

// One thread can make both ends: the kernel completes the connection in the listener's backlog, so
// connect returns before accept4 is called.
CallerLine MakeLoopbackLine() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 makes bind pick a free port, and getsockname writes it back into the address that
  // connect uses.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("cannot listen on loopback");
  CallerLine l;
  l.caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(l.caller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("cannot connect on loopback");
  l.door = accept4(listener, nullptr, nullptr, 0);  // inherited by the door
  close(listener);
  if (l.door < 0) throw std::runtime_error("cannot accept on loopback");
  const int one = 1;
  // Otherwise Nagle's algorithm could hold back small writes and distort the timings.
  setsockopt(l.caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(l.door, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fcntl(l.door, F_SETFD, FD_CLOEXEC);  // StartDoor dup2s it, which clears the flag on descriptor 3
  return l;
}

void CloseLine(CallerLine& l) {
  if (l.caller >= 0) close(l.caller);
  if (l.door >= 0) close(l.door);
  l.caller = l.door = -1;
}

Hub::Hub() {
  // Must exist before the thread starts, since Run polls it.
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
}

Hub::~Hub() {
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
  }
  // Comes after stop_ is set, so the thread's next pass sees the flag. The eventfd outlives the
  // join because Run polls it until then.
  Wake();
  thread_.join();
  close(wakeFd_);
}

void Hub::Wake() {
  const uint64_t one = 1;
  // The eventfd stays readable until Run reads it, so a wake sent while the thread is outside poll
  // is kept, and several merge into one.
  ssize_t r = write(wakeFd_, &one, sizeof one);
  (void)r;
}

void Hub::Add(int fd, bool telnet) {
  {
    std::lock_guard<std::mutex> g(m_);
    Stream& s = streams_[fd];
    // Descriptor numbers are reused, so an entry left from an earlier stream is reset, filter
    // state and counts included.
    s = Stream{};
    s.telnet = telnet;
    s.lastByte = Now();
  }
  Wake();
}

void Hub::Remove(int fd) {
  {
    std::lock_guard<std::mutex> g(m_);
    streams_.erase(fd);
  }
  // The pass this causes ends in notify_all, which lets a WaitQuiet on fd find the entry gone and
  // return false.
  Wake();
}

std::vector<Hub::Read> Hub::ReadsOf(int fd) {
  std::lock_guard<std::mutex> g(m_);
  auto it = streams_.find(fd);
  return it == streams_.end() ? std::vector<Read>{} : it->second.reads;
}

uint64_t Hub::Count(int fd) {
  std::lock_guard<std::mutex> g(m_);
  auto it = streams_.find(fd);
  return it == streams_.end() ? 0 : it->second.count;
}

bool Hub::WaitFor(int fd, std::string_view text, uint64_t from, double limit) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  std::unique_lock<std::mutex> lk(m_);
  return cv_.wait_until(lk, deadline, [&] {
    auto it = streams_.find(fd);
    if (it == streams_.end()) return false;
    const Stream& s = it->second;
    // Turns a stream position into a window index: from 300 with windowStart 100 gives 200. A
    // position already trimmed away becomes 0.
    const size_t at = from > s.windowStart ? static_cast<size_t>(from - s.windowStart) : 0;
    return at < s.window.size() && s.window.find(text, at) != std::string::npos;
  });
}

bool Hub::WaitQuiet(int fd, double quiet, double limit) {
  const double end = Now() + limit;
  std::unique_lock<std::mutex> lk(m_);
  for (;;) {
    auto it = streams_.find(fd);
    if (it == streams_.end()) return false;
    const double now = Now();
    const double since = now - it->second.lastByte;
    // Quiet is tested before the limit, so it wins when both are reached. With quiet 0.5 and 0.2
    // seconds passed, the wait below lasts at most 0.3; new data wakes it early and the sum is
    // done again.
    if (since >= quiet) return true;
    if (now >= end) return false;
    cv_.wait_for(lk, std::chrono::duration<double>(std::min(quiet - since, end - now)));
  }
}

// Enough for every read of a menu or a prompt; a stream that goes on for
// longer keeps the first.
constexpr size_t kMostReads = 65536;

void Hub::Run() {
  std::vector<char> buf(65536);
  std::string data;
  for (;;) {
    std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
    {
      std::lock_guard<std::mutex> g(m_);
      if (stop_) return;
      for (auto& [fd, s] : streams_)
        if (!s.closed) fds.push_back({fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      uint64_t v;
      ssize_t r = read(wakeFd_, &v, sizeof v);
      (void)r;
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const ssize_t n = read(fds[i].fd, buf.data(), buf.size());
      std::lock_guard<std::mutex> g(m_);
      // The lock was not held during poll and read, so Remove may have erased the stream
      // meanwhile; it has to be looked up again.
      auto it = streams_.find(fds[i].fd);
      if (it == streams_.end()) continue;
      Stream& s = it->second;
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // The entry stays, so its counts and reads can still be asked for, but it leaves the poll
        // list; a hung-up descriptor would otherwise make poll return at once every time.
        s.closed = true;
        continue;
      }
      data.clear();
      if (s.telnet) s.filter.Feed(buf.data(), static_cast<size_t>(n), data);
      else data.assign(buf.data(), static_cast<size_t>(n));
      // A read of nothing but telnet commands does not count as arrival and leaves lastByte alone.
      if (data.empty()) continue;
      const double now = Now();
      if (s.reads.size() < kMostReads)
        s.reads.push_back({now, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(n)});
      s.count += data.size();
      s.lastByte = now;
      s.window += data;
      // Cutting to half the limit spares an erase on every read. At 262145 bytes, 131073 are
      // dropped and 131072 stay; windowStart moves by the same amount, so windowStart plus the
      // window's size still equals count.
      if (s.window.size() > kWindow) {
        const size_t drop = s.window.size() - kWindow / 2;
        s.window.erase(0, drop);
        s.windowStart += drop;
      }
    }
    cv_.notify_all();
  }
}

}  // namespace bench
