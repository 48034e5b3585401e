// The door server: `vireo-node serve BBSDIR --door pager1 --telnet ...`
// takes callers by telnet, RLogin and SSH, gives each the lowest free node
// of the BBS directory, runs the door for them on their connection, keeps
// the session log, and frees the node when the door ends.
//
// One thread of its own sleeps in epoll on the listening sockets, the
// connections still in their handshake, the doors' process descriptors
// (pidfd: a door's end wakes it, and it reaps that door alone) and the SSH
// bridges, with a time-out for the nearest deadline; nothing is polled.
// While a door runs, its telnet or RLogin connection is the door's alone:
// the server holds it only to close it once the door is gone. After a page
// the sysop answered, the chat with the sysop takes the line in the door's
// place, a process of its own as the door is (the chat's screen and
// keyboard are a whole machine's, one a process), and the node stays the
// caller's until it ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/vireo-node/hub/front.h"
#include "tools/vireo-node/hub/hub.h"
#include "tools/vireo-node/server/admission.h"
#include "tools/vireo-node/server/caller.h"

namespace vnode::server {

struct ListenAddress {
  LineKind kind = LineKind::kTelnet;
  std::string host;  // as given, without an IPv6 address's brackets
  int port = 0;      // 0: any free port, which the log names
  bool operator==(const ListenAddress&) const = default;
};

// How a door is started: the program, its arguments, its whole
// environment and its working directory. Its caller's connection is its
// descriptor 3; standard input and output are /dev/null, standard error is
// the server's.
struct DoorStart {
  std::vector<std::string> argv;  // argv[0] is the program's path, unless path is given
  std::string path;               // the program's file, when argv[0] is only its name
  std::vector<std::string> env;   // NAME=VALUE
  std::string cwd;
};

// The BBS directory's side of a session.
class NodeKeeper {
 public:
  virtual ~NodeKeeper() = default;
  // Makes the node's door record afresh for the caller and says how their
  // door starts with `line` as its COM port's line setting ("fd:3,...").
  // What failed.
  virtual std::optional<std::string> Prepare(int node, const Caller& caller, const std::string& line,
                                             DoorStart& start) = 0;
  // Whether the caller paged, as the door wrote back in the node's record.
  virtual bool Paged(int node) = 0;
  // How the chat with the sysop starts after the door, when the sysop
  // answered the caller's page: on the same line, with the same setting the
  // door had, its console published where the door's was. What failed (by
  // default: no chat is held here).
  virtual std::optional<std::string> PrepareChat(int node, const Caller& caller, const std::string& line,
                                                 DoorStart& start) {
    return "this BBS holds no chat";
  }
};

struct SshSettings {
  std::string hostKey;    // the ed25519 host key's file, made 0600 on the first start when missing
  std::string usersFile;  // --ssh-users: only these users, by their keys; empty: anyone, no password asked
};

// A listening socket opened by someone else (the service manager), taken
// over for callers of that kind.
struct AdoptedListener {
  LineKind kind = LineKind::kTelnet;
  int fd = -1;  // the server's from then on
};

struct DoorServerSettings {
  std::vector<ListenAddress> listen;
  std::vector<AdoptedListener> adopted;
  std::vector<int> nodes;                       // the node numbers callers get, lowest first
  std::vector<std::string> doors;               // --door: the first is the one a caller gets unless RLogin chooses
  int maxPerAddress = kDefaultMaxPerAddress;    // 0: no limit
  int ratePerAddress = kDefaultRatePerAddress;  // new connections a minute after a burst; 0: no limit
  bool askName = false;                         // telnet callers are asked their name
  std::chrono::milliseconds handshakeLimit{10000};
  std::string sessionsFile;
  SshSettings ssh;
  NodeKeeper* keeper = nullptr;
  hub::Hub* hub = nullptr;  // where answered pages are heard of; may be null
  // Called at least this often while the server runs, from its own thread:
  // the service watchdog's sign of life, which a stuck loop stops giving.
  std::function<void()> alive;
  std::chrono::milliseconds aliveEvery{0};  // 0: never
  // A line of the log (without its newline): each connection, node given,
  // door end and refusal, with the caller's address. Never what they type.
  std::function<void(const std::string&)> log;
};

// What may change while the server runs (serve's SIGHUP). The callers
// connected keep what they have: their node, their door, their connection.
struct LiveSettings {
  std::vector<ListenAddress> listen;  // the ones the server opens itself; adopted listeners stay
  std::vector<int> nodes;             // for the callers to come; a node taken stays so until its door ends
  std::vector<std::string> doors;
  int maxPerAddress = kDefaultMaxPerAddress;
  int ratePerAddress = kDefaultRatePerAddress;
  bool askName = false;
};

// What the caller hears when every node is taken, before the connection is
// closed.
inline constexpr const char* kBusyLine = "All nodes are busy, please call again.";

class DoorServer : public hub::Front {
 public:
  // Opens the listeners and the session log and starts the thread; null
  // with why in error when something cannot be opened.
  static std::unique_ptr<DoorServer> Start(DoorServerSettings settings, std::string& error);
  // Ending it ends every door through its own exit (SIGTERM, then SIGKILL
  // after 10 seconds), writes their sessions and closes every connection.
  ~DoorServer() override = default;

  // "telnet 127.0.0.1:2323" for each listening socket, its real port.
  // Not while a Reconfigure runs.
  virtual std::vector<std::string> Listening() const = 0;

  // Takes the settings on the server's own thread, for every caller from
  // now on, and returns once it has: a listener no longer listed is closed,
  // a new one opened, each said in changes ("telnet 127.0.0.1:2324
  // opened"). Nothing changes, and why is returned, when a new listener
  // cannot be opened or the server has stopped.
  virtual std::optional<std::string> Reconfigure(const LiveSettings& live, std::vector<std::string>& changes) = 0;
};

}  // namespace vnode::server
