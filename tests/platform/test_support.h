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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace test_support {

namespace fs = std::filesystem;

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

// This test program run again as a child that plays one scenario (see
// child_scenarios_test.cpp). env entries are "NAME=value"; they are added to
// (or replace) the parent's environment, whose machine settings (VIREO_) are
// never passed on: a child sees only those its test gives it.
struct Child {
  std::unique_ptr<test_support::Process> process;
  pid_t pid = -1;
  int pty = -1;  // master side when run on a pseudo-terminal
};

struct SpawnOptions {
  bool pty = false;            // on a pseudo-terminal of its own (Child::pty)
  std::string stderrPath;      // a file that receives its stderr (empty: the terminal's, or this process's)
  bool stdoutToNull = false;   // standard output is no terminal (the pty stays the process's terminal)
  bool stdinFromNull = false;  // nor is standard input
  bool noTerminal = false;     // a session of its own without any terminal
  // The pseudo-terminal only as its standard streams, not its controlling
  // terminal (it then has a process group of its own in this session).
  bool ptyNotControlling = false;
  bool ptyRaw = false;     // made raw before it starts; else cooked
  std::string typedAhead;  // keys in the terminal's input queue before it starts
};

inline Child SpawnSelf(const std::string& scenario, const std::vector<std::string>& env, const SpawnOptions& o) {
  test_support::ProcessOptions p;
  p.argv = {"/proc/self/exe"};
  std::vector<std::string> settings = env;
  settings.push_back("VTEST_CHILD=" + scenario);
  p.env = test_support::ProgramEnvironment(settings);
  p.pty = o.pty;
  p.ptyControlling = !o.ptyNotControlling;
  p.ptyRaw = o.ptyRaw;
  p.typedAhead = o.typedAhead;
  const test_support::Stream own = o.pty ? test_support::Stream::Terminal() : test_support::Stream::Inherit();
  p.in = o.stdinFromNull ? test_support::Stream::Null() : own;
  p.out = o.stdoutToNull ? test_support::Stream::Null() : own;
  p.err = o.stderrPath.empty() ? own : test_support::Stream::File(o.stderrPath);
  // Beside the test in its process group and session, unless it is to have
  // a terminal of its own or none at all.
  p.group = o.noTerminal          ? test_support::ProcessOptions::Group::kSession
            : o.ptyNotControlling ? test_support::ProcessOptions::Group::kGroup
                                  : test_support::ProcessOptions::Group::kSame;
  Child c;
  c.process = std::make_unique<test_support::Process>(std::move(p));
  c.pid = c.process->Pid();
  c.pty = c.process->Terminal();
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
  const bool ended = WaitUntil(
      [&] {
        if (c.pty >= 0) {
          char buf[4096];
          struct pollfd p = {c.pty, POLLIN, 0};
          while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(c.pty, buf, sizeof buf);
            if (n <= 0) break;
            if (ptyOutput) ptyOutput->append(buf, static_cast<size_t>(n));
          }
        }
        return !c.process->Running();
      },
      limit);
  if (!ended) c.process->Kill();
  status = c.process->Status();
  c.process->HangUp();
  c.pty = -1;
  return ended;
}

inline int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status); }

}  // namespace test_support
