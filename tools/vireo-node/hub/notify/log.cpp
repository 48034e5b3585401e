/*
 * Writes log lines to stderr, and passes a limited number of lines a minute through a limiter that
 * counts the rest.
 */
#include "tools/vireo-node/hub/notify/log.h"

#include <cstdio>

namespace vnode::hub {

LogFn StderrLog() {
  return [](const std::string& line) { std::fprintf(stderr, "vireo-node serve: %s\n", line.c_str()); };
}

void LogLimiter::operator()(const std::string& line) {
  std::string held;
  bool pass = false;
  {
    std::lock_guard<std::mutex> lock(m_);
    const auto now = std::chrono::steady_clock::now();
    if (now - windowStart_ >= std::chrono::minutes(1)) {
      // The count waits for the next line to come in; no timer writes it.
      if (held_ > 0) held = std::to_string(held_) + " more like it in the last minute were not logged";
      windowStart_ = now;
      inWindow_ = 0;
      held_ = 0;
    }
    if (inWindow_ < burst_) {
      ++inWindow_;
      pass = true;
    } else {
      ++held_;
    }
  }
  if (!held.empty()) log_(held);
  if (pass) log_(line);
}

}  // namespace vnode::hub
