// The sysop's log as a test reads it: the lines a program wrote on stderr.
#pragma once

#include <string>

namespace test_support {

// The line of err that starts with start, without its line end; empty when
// there is none.
inline std::string LineStartingWith(const std::string& err, const std::string& start) {
  for (size_t at = 0; at < err.size();) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    if (err.compare(at, start.size(), start) == 0) return err.substr(at, end - at);
    at = end + 1;
  }
  return "";
}

}  // namespace test_support
