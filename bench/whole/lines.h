// The callers' side of the whole-program benchmarks: a loopback listener
// the door's line connects to (or whose accepted socket is handed to the
// door), a telnet filter that keeps only data bytes, and a hub thread that
// drains every caller socket and console pseudo-terminal so no door ever
// blocks on a full line, and lets the benchmark wait for a text.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

// Telnet commands and negotiation taken out of what a door sends; only the
// data bytes remain. Nothing is answered: the door's side offers its
// options and carries on without replies.
class TelnetFilter {
 public:
  void Feed(const char* p, size_t n, std::string& data);

 private:
  enum class State { kData, kCommand, kOption, kSub, kSubCommand };
  State state_ = State::kData;
};

// A connected loopback TCP pair: the caller's end and the door's end.
struct CallerLine {
  int caller = -1;
  int door = -1;  // handed to the door as descriptor 3, then closed here
};
CallerLine MakeLoopbackLine();
void CloseLine(CallerLine& l);

class Hub {
 public:
  Hub();
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Reads fd until it closes; with telnet set only data bytes count.
  // The hub does not own fd.
  void Add(int fd, bool telnet);
  void Remove(int fd);
  // Data bytes read from fd so far.
  uint64_t Count(int fd);
  // Waits until text arrives at or after byte position from; false at the
  // limit (seconds).
  bool WaitFor(int fd, std::string_view text, uint64_t from, double limit);
  // Waits until nothing has arrived for quiet seconds; false at the limit.
  bool WaitQuiet(int fd, double quiet, double limit);

  // The data bytes of a stream, read by read: when each read that brought
  // any came, how many it brought, and how many bytes the line carried for
  // them (telnet doubles an IAC in the data and adds its own commands).
  struct Read {
    double at;
    uint32_t bytes;
    uint32_t wire;
  };
  std::vector<Read> ReadsOf(int fd);

 private:
  struct Stream {
    bool telnet = false;
    TelnetFilter filter;
    uint64_t count = 0;
    std::string window;        // the last bytes, for WaitFor
    uint64_t windowStart = 0;  // position of window[0]
    double lastByte = 0;
    bool closed = false;
    std::vector<Read> reads;
  };
  void Run();
  void Wake();

  std::mutex m_;
  std::condition_variable cv_;
  std::map<int, Stream> streams_;
  bool stop_ = false;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace bench
