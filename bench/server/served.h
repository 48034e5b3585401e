// `vireo-node serve BBSDIR` as the door server's benchmark and the soak run
// it: a BBS directory made with `vireo-node init --nodes`, the server on
// loopback ports of its choosing with its web console, and what it holds:
// its doors (its children), its descriptors, its log, its sessions.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace bench {

struct ServedOptions {
  std::string vireoNode;            // the program
  std::string door;                 // the door's path (--door)
  std::string root;                 // a directory of the caller's, for the BBS, the state and the runtime
  int nodes = 8;                    // init's --nodes 1-N
  std::vector<std::string> fields;  // init's --FIELD VALUE for the template record
  std::vector<std::string> kinds;   // "telnet", "rlogin", "ssh": one loopback listener each
  std::vector<std::string> extra;   // more of serve's options
};

class Served {
 public:
  // Makes the directory and starts the server; throws std::runtime_error
  // with what failed.
  explicit Served(const ServedOptions& o);
  ~Served();  // kills what still runs

  pid_t Pid() const { return serve_->Pid(); }
  int Port(const std::string& kind) const;  // the first listener of that kind
  int WebPort() const { return webPort_; }
  const std::string& Bbs() const { return bbs_; }
  const std::string& StateDir() const { return state_; }
  std::string Log() { return serve_->Output(); }
  // The doors it runs now: its children.
  std::vector<pid_t> Children() const;
  int Descriptors() const;
  // The lines of BBSDIR/sessions.jsonl.
  std::vector<std::string> Sessions() const;
  // The web console's session cookie, signed in with the access token.
  std::string SignIn() const;
  // SIGTERM and its end; its exit code, or -1 when it did not end in time.
  int Stop(double limit);

 private:
  std::string bbs_, state_;
  std::unique_ptr<test_support::Process> serve_;
  std::vector<std::string> listening_;
  int webPort_ = 0;
};

// The nodes in state s ("paging", "waiting", ...) on the hub's board, as
// the web console tells a browser that signs in; -1 when it could not be
// read.
int NodesOnTheBoard(const Served& served, const std::string& cookie, const std::string& state);

}  // namespace bench
