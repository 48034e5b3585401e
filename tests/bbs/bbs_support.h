// Whole programs as a BBS runs them: vireo-node and the doors as child
// processes, a telnet caller on loopback, the published console.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait_until.h"

struct telnet_t;

namespace bbs {

using namespace std::chrono_literals;

using test_support::WaitUntil;
std::string TempDir();
std::string VireoNode();
std::string Pager(int n);

// A child process whose output is collected.
class Child {
 public:
  // env: NAME=VALUE additions; keepFd: a descriptor the child inherits as is;
  // stdioFd: the child's standard input and output (a caller on stdio),
  // leaving only its standard error to Output().
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
        const std::string& cwd = "", int keepFd = -1, int stdioFd = -1);
  ~Child();
  std::string Output();
  bool WaitOutput(const std::string& text, std::chrono::milliseconds limit = 10s);
  int Wait(std::chrono::milliseconds limit = 20s);  // exit code, -1 on time-out (then killed)
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::string output_;
  bool reaped_ = false;
  bool eof_ = false;  // under m_
  int code_ = -1;
};

// A telnet caller: decodes the server's telnet commands, agrees to its
// options, and keeps what the server sent as data.
class TelnetCaller {
 public:
  explicit TelnetCaller(int connectedFd);
  static int Dial(int port);  // connected socket to 127.0.0.1:port, or -1
  ~TelnetCaller();
  void Send(const std::string& s);
  std::string Received();
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 10s);
  bool Closed();
  void Close();

 private:
  void Reader();
  int fd_;
  telnet_t* t_;
  std::mutex m_;
  std::string data_;
  bool closed_ = false;
  std::thread reader_;
};

// A program on a terminal of its own (a pseudo-terminal of 25 by 80, TERM
// xterm), as a sysop runs vireo-node attach.
class PtyProgram {
 public:
  explicit PtyProgram(const std::vector<std::string>& argv);
  ~PtyProgram();
  void Type(const std::string& bytes);  // keys as the terminal sends them
  std::string Output();                 // everything it has written so far
  bool Saw(const std::string& text, std::chrono::milliseconds limit = 10s);
  bool Exited(std::chrono::milliseconds limit = 10s);
  // The terminal window is closed: the program's terminal hangs up.
  void HangUp();
  int ExitStatus() const { return status_; }  // as waitpid gave it, once Exited

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex m_;
  std::string seen_;
};

int ParsePort(const std::string& output);  // from "… on 127.0.0.1:PORT"

}  // namespace bbs
