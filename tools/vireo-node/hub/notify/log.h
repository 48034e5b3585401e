// Where the notifiers and the MQTT bridge say what went wrong: one line
// each on the hub's stderr, which is the sysop's log (the journal under
// systemd). Tests pass a function of their own to read the lines.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace vnode::hub {

// Called from any thread; one line, without its line end.
using LogFn = std::function<void(const std::string& line)>;

// "vireo-node serve: LINE" on stderr.
LogFn StderrLog();

// Lets through at most `burst` lines a minute, then one line saying how
// many were held back once the minute is over: what a peer that sends
// nonsense on purpose may make the hub write.
class LogLimiter {
 public:
  LogLimiter(LogFn log, int burst = 20) : log_(std::move(log)), burst_(burst) {}
  void operator()(const std::string& line);

 private:
  LogFn log_;
  int burst_;
  std::mutex m_;
  std::chrono::steady_clock::time_point windowStart_{};
  int inWindow_ = 0;
  int held_ = 0;
};

}  // namespace vnode::hub
