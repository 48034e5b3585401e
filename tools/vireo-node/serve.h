// vireo-node serve: what its command line says, and where its fronts are
// started.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/vireo-node/command_line.h"
#include "tools/vireo-node/hub/front.h"
#include "tools/vireo-node/hub/notify/notifiers.h"

namespace vnode {

// The door server's part of serve's command line (serve_doors.cpp).
struct DoorServerOptions {
  std::string bbsDir;  // absolute; empty: serve takes no callers
  std::vector<std::string> doors, telnet, rlogin, ssh;
  std::string nodes;  // A-B; empty: every node of bbsDir
  int maxPerAddress = 3;
  int ratePerAddress = 30;
  bool askName = false;
  std::string sshUsers;
  // Listening sockets the service manager passed: descriptor and kind
  // ("telnet", "rlogin", "ssh").
  std::vector<std::pair<int, std::string>> inherited;
};
// The door server's options of serve's command line; what is wrong with
// them together.
std::optional<std::string> ReadDoorServerOptions(const CommandLine& line, DoorServerOptions& out);

struct ServeOptions {
  std::string webHost = "127.0.0.1";
  int webPort = 8080;
  std::string stateDir;               // absolute
  std::vector<std::string> nodeDirs;  // --node-dir, absolute, besides the drop-file console directory
  std::vector<std::string> onPage;    // --on-page CMD ARG...
  std::string publicUrl;              // --public-url: the node view's address as the sysop's browser has it
  hub::NotifyOptions notify;          // --notify, --webhook, --mqtt and theirs
  std::string tlsCert, tlsKey;        // --tls-cert, --tls-key, absolute
  bool behindProxy = false;           // --behind-proxy
  DoorServerOptions doors;            // BBSDIR and the door server's options
};

// HOST:PORT or [V6ADDRESS]:PORT, the port 0 to 65535, as --web and the
// door server's listeners are given.
bool SplitHostPort(const std::string& where, std::string& host, int& port);

// $XDG_STATE_HOME/vireo, else ~/.local/state/vireo; empty when neither is
// known.
std::string DefaultStateDir();

// Runs the hub and its fronts until SIGTERM or SIGINT; the exit status.
int Serve(const ServeOptions& options);

// The web console on --web, once the hub runs (serve_web.cpp), before
// every other front: when it listens on a port of its own choosing (--web
// HOST:0), it sets context.webPort to that port, which the answer links of
// the fronts after it then carry. Null when there is none to start; an
// error text in error when it cannot start, which ends serve.
std::unique_ptr<hub::Front> StartWebConsole(hub::ServeContext& context, std::string& error);

// The door server of BBSDIR, once the hub runs (serve_doors.cpp); as
// StartWebConsole.
std::unique_ptr<hub::Front> StartDoorServer(const hub::ServeContext& context, const DoorServerOptions& options,
                                            std::string& error);

}  // namespace vnode
