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
#include <cstring>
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

// A Latin-1 locale, en_US.ISO-8859-1, made in dir with glibc's localedef
// (from the locales package); dir is then the LOCPATH that finds it. False
// when it could not be made.
inline bool MakeLatin1Locale(const std::string& dir) {
  std::string out = dir + "/en_US.ISO-8859-1";
  std::string cmd = "localedef -f ISO-8859-1 -i en_US '" + out + "' >/dev/null 2>&1";
  (void)!std::system(cmd.c_str());  // warnings give exit code 1 and a usable locale
  return fs::exists(out + "/LC_CTYPE");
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

// Takes every machine setting (VIREO_) out of the environment for the
// scope, so that a test that powers the machine on in this process sees
// only those it sets itself, whatever the shell exported (scripts/test
// exports VIREO_WERROR and VIREO_JOBS); puts them back after.
class NoMachineSettings {
 public:
  NoMachineSettings() {
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "VIREO_", 6) == 0) saved_.emplace_back(*e);
    for (const std::string& kv : saved_) unsetenv(kv.substr(0, kv.find('=')).c_str());
  }
  ~NoMachineSettings() {
    for (char** e = environ; *e;) {
      if (std::strncmp(*e, "VIREO_", 6) == 0) {
        std::string kv = *e;
        unsetenv(kv.substr(0, kv.find('=')).c_str());
        e = environ;
      } else {
        ++e;
      }
    }
    for (const std::string& kv : saved_) {
      size_t eq = kv.find('=');
      setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
  }
  NoMachineSettings(const NoMachineSettings&) = delete;
  NoMachineSettings& operator=(const NoMachineSettings&) = delete;

 private:
  std::vector<std::string> saved_;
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
  bool stdinFromNull = false; // nor is standard input
  bool noTerminal = false;   // a session of its own without any terminal
};

inline Child SpawnSelf(const std::string& scenario, const std::vector<std::string>& env, const SpawnOptions& o) {
  const bool onPty = o.pty;
  const std::string& stderrPath = o.stderrPath;
  std::vector<std::string> envs = MergedEnv(scenario, env);
  std::vector<char*> envp;
  envp.reserve(envs.size() + 1);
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
    if (o.stdinFromNull) {
      int fd = open("/dev/null", O_RDONLY);
      if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) _exit(125);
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
