// Helpers for the platform tests: a private temporary directory, files in
// it, and child runs of this test program (for settings that are read once
// per process, signals, and the host terminal).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vireo-test-XXXXXX";
    path_ = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sets an environment variable for the scope, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old, had_ = true;
    if (value) setenv(name_.c_str(), value, 1);
    else unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

using Clock = std::chrono::steady_clock;

// Polls cond until it holds or the deadline passes.
inline bool PollUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  auto deadline = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// This test program run again as a child that plays one scenario (see
// child_scenarios_test.cpp). env entries are "NAME=value"; they are added to
// (or replace) the parent's environment, whose machine settings (VIREO_) are
// never passed on: a child sees only those its test gives it.
struct Child {
  pid_t pid = -1;
  int pty = -1;  // master side when run on a pseudo-terminal
};

inline std::vector<std::string> MergedEnv(const std::string& scenario, const std::vector<std::string>& env) {
  std::vector<std::string> out;
  auto overridden = [&](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
    if (name == "VTEST_CHILD" || name.rfind("VIREO_", 0) == 0) return true;
    for (const std::string& e : env)
      if (e.substr(0, e.find('=')) == name) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) out.emplace_back(*e);
  for (const std::string& e : env) out.push_back(e);
  out.push_back("VTEST_CHILD=" + scenario);
  return out;
}

struct SpawnOptions {
  bool pty = false;          // on a pseudo-terminal of its own (Child::pty)
  std::string stderrPath;    // a file that receives its stderr (empty: this process's stderr)
  bool stdoutToNull = false; // standard output is no terminal (the pty stays the process's terminal)
  bool noTerminal = false;   // a session of its own without any terminal
};

inline Child SpawnSelf(const std::string& scenario, const std::vector<std::string>& env, const SpawnOptions& o) {
  const bool onPty = o.pty;
  const std::string& stderrPath = o.stderrPath;
  std::vector<std::string> envs = MergedEnv(scenario, env);
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, nullptr};
  Child c;
  if (onPty) {
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    c.pid = forkpty(&c.pty, nullptr, nullptr, &ws);
  } else {
    c.pid = fork();
  }
  if (c.pid == 0) {
    if (o.noTerminal) setsid();
    if (o.stdoutToNull) {
      int fd = open("/dev/null", O_WRONLY);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(125);
    }
    if (!stderrPath.empty()) {
      int fd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(125);
    }
    execve("/proc/self/exe", argv, envp.data());
    _exit(127);
  }
  return c;
}

inline Child SpawnSelf(const std::string& scenario, const std::vector<std::string>& env, bool onPty = false,
                       const std::string& stderrPath = "") {
  SpawnOptions o;
  o.pty = onPty;
  o.stderrPath = stderrPath;
  return SpawnSelf(scenario, env, o);
}

// Waits for the child's end; false when it is still running at the deadline
// (it is then killed). Output on the pty is read and kept meanwhile, so a
// child writing to its terminal is never blocked.
inline bool WaitChild(Child& c, int& status, std::chrono::milliseconds limit = std::chrono::milliseconds(15000),
                      std::string* ptyOutput = nullptr) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    if (c.pty >= 0) {
      char buf[4096];
      struct pollfd p = {c.pty, POLLIN, 0};
      while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        ssize_t n = read(c.pty, buf, sizeof buf);
        if (n <= 0) break;
        if (ptyOutput) ptyOutput->append(buf, static_cast<size_t>(n));
      }
    }
    pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) break;
    if (Clock::now() > deadline) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      if (c.pty >= 0) close(c.pty), c.pty = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (c.pty >= 0) close(c.pty), c.pty = -1;
  return true;
}

inline int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status); }

}  // namespace testsupport
