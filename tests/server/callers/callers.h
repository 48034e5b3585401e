// The door server as callers meet it: `vireo-node serve BBSDIR` with real
// pager doors, and the clients of Debian (telnet, rlogin, ssh, socat) on
// pseudo-terminals of their own, their screens drawn by libvterm.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/terminal.h"
#include "tests/support/process.h"
#include "tests/support/wait_until.h"

namespace callers {

using namespace std::chrono_literals;
using test_support::WaitUntil;

std::string TempDir();
std::string Pager(int n);  // the door's path in the build tree
// A program's path from the PATH (a client of Debian's).
std::string Which(const std::string& program);

// `vireo-node serve` of a BBS directory of its own, taking telnet, RLogin
// and SSH callers on loopback ports of its choosing, with pager1 (and
// pager2 for RLogin's choice) as its doors.
class Served {
 public:
  struct Options {
    std::string nodes = "1-2";           // init's --nodes
    std::vector<std::string> extra;      // more of serve's options
    std::vector<std::string> listeners;  // instead of one of each kind on 127.0.0.1
    bool defaultListeners = true;        // one of each kind when listeners is empty; false: none
    // Its configuration file (--config; empty when not given, so that no
    // file of the machine's counts).
    std::string config;
    std::vector<std::string> env;    // more of its environment
    std::vector<std::string> doors;  // --door, instead of pager1 and pager2
    std::string cwd;                 // where serve starts; empty: the test's own
    // Listening sockets handed over as a service manager does: {ours,
    // its} each, with LISTEN_FDS, LISTEN_FDNAMES (in env) and LISTEN_PID
    // its own.
    std::vector<std::pair<int, int>> sockets;
  };
  explicit Served(const Options& options);
  Served() : Served(Options{}) {}

  const std::string& Bbs() const { return bbs_; }
  const std::string& State() const { return state_; }
  const std::string& ConfigFile() const { return config_; }
  // Writes the configuration file anew (for the next SIGHUP).
  void WriteConfig(const std::string& text) const;
  // SIGHUP, and what serve logged from then until it said it reloaded or
  // refused to (empty when it said neither in time).
  std::string Reload();
  int Port(const std::string& kind) const;  // "telnet", "rlogin", "ssh": the first of that kind
  std::vector<std::string> Listening() const { return listening_; }

  std::string Log() { return serve_->Output(); }
  bool WaitLog(const std::string& text, std::chrono::milliseconds limit = test_support::kPatience) {
    return serve_->WaitOutput(text, limit);
  }
  // Every line of sessions.jsonl, read.
  std::vector<nlohmann::json> Sessions() const;
  bool WaitSessions(size_t n);
  test_support::Process& Process() { return *serve_; }

 private:
  std::string dir_, bbs_, state_, config_;
  std::unique_ptr<test_support::Process> serve_;
  std::vector<std::string> listening_;  // "telnet 127.0.0.1:PORT", ...
};

// The port of the listener a log line names ("telnet 127.0.0.2:PORT
// opened"); 0 when it names none.
int PortIn(const std::string& log, const std::string& listener, const std::string& what);

// A client program on a pseudo-terminal of 25 by 80 (TERM xterm), the
// screen it draws kept by a terminal of the xterm family that shows UTF-8
// and answers the door's questions of where its cursor is.
class Client {
 public:
  explicit Client(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  static std::vector<std::string> Telnet(int port, const std::string& host = "127.0.0.1");
  static std::vector<std::string> Rlogin(int port, const std::string& serverUser);
  static std::vector<std::string> Ssh(int port, const std::string& user, const std::vector<std::string>& more = {});

  // Draws what came, answers what the door asked; true once the screen
  // satisfies the test, false at the limit.
  bool WaitScreen(const std::function<bool(const e2e::AnsiTerminal&)>& done,
                  std::chrono::milliseconds limit = test_support::kPatience);
  bool WaitText(const std::string& text, std::chrono::milliseconds limit = test_support::kPatience);
  // The door's menu of the sample page.ini, drawn by the program.
  bool WaitMenu(const std::string& program = "pager1");
  const e2e::AnsiTerminal& Screen() const { return screen_; }
  std::string Output() { return p_.Output(); }
  void Type(const std::string& keys) { p_.Type(keys); }
  // Waits until the client has put its terminal in character mode (no
  // line editing of the terminal's own): what is typed before may be
  // thrown away as the client changes modes.
  bool WaitCharacterMode();
  void Resize(int rows, int cols);
  // Closes its terminal, as a caller who closes the window.
  void HangUp() { p_.HangUp(); }
  int Wait(std::chrono::milliseconds limit = test_support::kPatience) { return p_.Wait(limit); }
  bool Running() { return p_.Running(); }

 private:
  void Pump();
  test_support::Process p_;
  e2e::AnsiTerminal screen_;
  size_t seen_ = 0;
};

// The menu of the sample page.ini on a caller's screen, for the program's
// theme.
bool ShowsMenu(const e2e::AnsiTerminal& screen, const std::string& program);

// What a plain TCP connection receives until the server closes it (socat,
// as a caller with no telnet client), from the address given or loopback's.
std::string ReceiveUntilClosed(int port, const std::string& from = "");

// A connection of the test's own, for what no client would do (say nothing,
// hang up at once): connected from `from` (127.0.0.x) to the port.
class RawConnection {
 public:
  RawConnection(int port, const std::string& from = "127.0.0.1");
  ~RawConnection();
  bool Connected() const { return fd_ >= 0; }
  // What arrived within the limit (at least one byte, or nothing).
  std::string Receive(std::chrono::milliseconds limit);
  // Whether the server closed the connection within the limit.
  bool ClosedByServer(std::chrono::milliseconds limit);
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace callers
