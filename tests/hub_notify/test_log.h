// The notifiers' log as a test reads it: every line they would have
// written on serve's stderr, kept.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/vireo-node/hub/notify/log.h"

namespace hub_test {

class TestLog {
 public:
  // A function to give the notifiers; it may outlive neither this nor the
  // copies of it.
  vnode::hub::LogFn Fn() {
    return [state = state_](const std::string& line) {
      std::lock_guard<std::mutex> lock(state->m);
      state->lines.push_back(line);
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->lines;
  }
  // How many lines hold text.
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& l : Lines()) n += l.find(text) != std::string::npos;
    return n;
  }
  bool Has(const std::string& text) const { return Count(text) > 0; }
  std::string All() const {
    std::string all;
    for (const std::string& l : Lines()) all += l + "\n";
    return all;
  }

 private:
  struct State {
    std::mutex m;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace hub_test
