// The hub against real doors: a node made by vireo-node init, pager1 run on
// it headless with its console published in a directory the hub follows,
// and a listener that keeps what the hub told.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tools/vireo-node/hub/hub.h"
#include "tools/vireo-node/hub/local_hub.h"

namespace hub_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::kPatience;
using test_support::WaitUntil;
using vnode::hub::Event;
using vnode::hub::Node;
using vnode::hub::Source;

inline std::string TempDir() { return test_support::MakeTempDir("vireo-hub-test"); }

using test_support::ReadFile;

// Runs a program of the build to its end; its exit code and output.
inline int RunToEnd(const std::vector<std::string>& argv, std::string* output = nullptr,
                    const std::vector<std::string>& env = {}) {
  test_support::ProcessOptions o;
  o.argv = argv;
  o.env = test_support::ProgramEnvironment(env);
  o.out = o.err = test_support::Stream::Collect();
  test_support::Process p(o);
  const int code = p.Wait();
  if (output) *output = p.Output();
  return code;
}

// What the hub told a listener, in order.
class Recorder : public vnode::hub::Listener {
 public:
  void OnEvent(const Event& e) override {
    std::lock_guard<std::mutex> g(m_);
    events_.push_back(e);
  }
  void OnScreen(const std::string& id, const vnode::hub::Screen& s) override {
    std::lock_guard<std::mutex> g(m_);
    ++screens_;
    lastScreen_ = s;
  }
  // The first event of that kind (for that node, when given), waited for.
  std::optional<Event> WaitFor(Event::Kind kind, const std::string& node = "",
                               std::chrono::milliseconds limit = kPatience) {
    std::optional<Event> found;
    WaitUntil(
        [&] {
          std::lock_guard<std::mutex> g(m_);
          for (const Event& e : events_)
            if (e.kind == kind && (node.empty() || e.node.id == node)) {
              found = e;
              return true;
            }
          return false;
        },
        limit);
    return found;
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> g(m_);
    return events_;
  }
  int Count(Event::Kind kind) {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (const Event& e : events_) n += e.kind == kind;
    return n;
  }
  int Screens() {
    std::lock_guard<std::mutex> g(m_);
    return screens_;
  }
  vnode::hub::Screen LastScreen() {
    std::lock_guard<std::mutex> g(m_);
    return lastScreen_;
  }

 private:
  std::mutex m_;
  std::vector<Event> events_;
  int screens_ = 0;
  vnode::hub::Screen lastScreen_;
};

// A node of vireo-node init in dir/node, and a private directory for
// consoles beside it.
struct Place {
  std::string dir = TempDir();
  std::string node = dir + "/node";
  std::string consoles = dir + "/consoles";
  explicit Place(const std::vector<std::string>& initArgs = {}) {
    std::vector<std::string> argv = {VNODE_BIN, "init", node};
    argv.insert(argv.end(), initArgs.begin(), initArgs.end());
    std::string out;
    if (RunToEnd(argv, &out) != 0) ADD_FAILURE() << "vireo-node init: " << out;
    ::mkdir(consoles.c_str(), 0700);
  }
  ~Place() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string Socket(int n = 1) const { return consoles + "/console-" + std::to_string(n) + ".sock"; }
};

// pager1 on the place's node, headless, its console on a socket; its local
// keyboard is the published console's.
class Door {
 public:
  Door(const Place& p, const std::string& socket, const std::vector<std::string>& env = {}) {
    test_support::ProcessOptions o;
    o.argv = {std::string(PAGER_BIN_DIR) + "/pager1", "1"};
    std::vector<std::string> set = {"SYSTEM=C:\\", "VIREO_DRIVE_C=" + p.node, "VIREO_CONSOLE=socket:" + socket,
                                    "VIREO_AUDIO=none", "VIREO_CLOCK_RATE=10"};
    set.insert(set.end(), env.begin(), env.end());
    o.env = test_support::ProgramEnvironment(set);
    o.cwd = p.node;
    o.out = o.err = test_support::Stream::Collect();
    process_ = std::make_unique<test_support::Process>(o);
  }
  test_support::Process& process() { return *process_; }

 private:
  std::unique_ptr<test_support::Process> process_;
};

// A hub following the place's console directory, its log kept.
struct HubRun {
  std::mutex m;
  std::vector<std::string> log;
  Recorder recorder;
  std::unique_ptr<vnode::hub::Hub> hub;
  std::string error;
  HubRun(const std::vector<std::string>& dirs, const std::string& pagesFile) {
    vnode::hub::HubSettings s;
    s.directories = dirs;
    s.pagesFile = pagesFile;
    s.host = "testhost";
    s.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> g(m);
      log.push_back(line);
    };
    hub = vnode::hub::StartHub(s, error);
    if (hub) hub->AddListener(&recorder);
  }
  ~HubRun() {
    if (hub) hub->RemoveListener(&recorder);
  }
  std::string Log() {
    std::lock_guard<std::mutex> g(m);
    std::string all;
    for (const std::string& l : log) all += l + "\n";
    return all;
  }
};

}  // namespace hub_test
