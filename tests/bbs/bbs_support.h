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

#include "tests/support/process.h"
#include "tests/support/telnet_peer.h"
#include "tests/support/wait_until.h"

namespace bbs {

using namespace std::chrono_literals;

using test_support::WaitUntil;
std::string TempDir();
std::string VireoNode();
std::string Pager(int n);

// A child process in a process group of its own whose standard output and
// error are collected; machine settings only as env gives them, and no
// sound.
class Child : public test_support::Process {
 public:
  // env: NAME=VALUE additions; keepFd: a descriptor the child inherits as is;
  // stdioFd: the child's standard input and output (a caller on stdio),
  // leaving only its standard error to Output().
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, const std::string& cwd = "",
        int keepFd = -1, int stdioFd = -1);
};

// A telnet caller: decodes the server's telnet commands, agrees to its
// options (binary both ways), and keeps what the server sent as data.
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
  std::mutex m_;
  std::string data_;
  bool closed_ = false;
  test_support::TelnetPeer peer_;
  std::thread reader_;
};

// A program on a terminal of its own (a pseudo-terminal of 25 by 80, TERM
// xterm), as a sysop runs vireo-node attach; Output() is what it has
// written to its terminal.
class PtyProgram : public test_support::Process {
 public:
  explicit PtyProgram(const std::vector<std::string>& argv);
};

int ParsePort(const std::string& output);  // from "… on 127.0.0.1:PORT"

}  // namespace bbs
