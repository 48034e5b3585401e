// Whole programs as a BBS runs them: vireo-node and the doors as child
// processes, a telnet caller on loopback, the published console.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct telnet_t;

namespace bbs {

using namespace std::chrono_literals;

bool PollUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s);
std::string TempDir();
std::string VireoNode();
std::string Pager(int n);

// A child process whose output is collected.
class Child {
 public:
  // env: NAME=VALUE additions; keepFd: a descriptor the child inherits as is.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
        const std::string& cwd = "", int keepFd = -1);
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

// A child process with a pseudo-terminal of 25 x 80 as its terminal
// (stdin, stdout, stderr), as a sysop's terminal; what it writes there is
// collected.
class PtyChild {
 public:
  explicit PtyChild(const std::vector<std::string>& argv);
  ~PtyChild();
  std::string Output();
  bool WaitOutput(const std::string& text, std::chrono::milliseconds limit = 10s);
  bool Type(const std::string& bytes);  // false once the terminal is gone
  int Wait(std::chrono::milliseconds limit = 20s);  // exit code, -1 on time-out (then killed)

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::string output_;
  bool reaped_ = false;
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

int ParsePort(const std::string& output);  // from "… on 127.0.0.1:PORT"

}  // namespace bbs
