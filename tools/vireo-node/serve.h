// vireo-node serve: what its command line says, and where its fronts are
// started.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/vireo-node/command_line.h"
#include "tools/vireo-node/hub/front.h"
#include "tools/vireo-node/hub/notify/notifiers.h"
#include "tools/vireo-node/serve_config.h"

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
  // Only read, not served (check): a service manager may pass the
  // listeners, so that naming none is no mistake.
  bool listenersMayBePassed = false;
};
// The door server's options of serve's command line; what is wrong with
// them together, and in about the option (or bbs-dir) it is most about.
std::optional<std::string> ReadDoorServerOptions(const CommandLine& line, DoorServerOptions& out,
                                                 std::string* about = nullptr);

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

// serve's settings: its command line over its configuration file (the one
// --config names, else kDefaultServeConfig when it exists), the listening
// sockets already in options.doors.inherited. Every problem, each naming
// the file and line where the file holds what is wrong; file is the file
// read (empty: none).
std::vector<ConfigProblem> LoadServeOptions(const CommandLine& commandLine, ServeOptions& options, std::string& file,
                                            const std::string& defaultFile = kDefaultServeConfig);

// Reads the settings again (SIGHUP): the problems, or none and the settings.
using ServeReread = std::function<std::vector<ConfigProblem>(ServeOptions& options, std::string& file)>;

// Runs the hub and its fronts until SIGTERM or SIGINT, and takes the
// settings again at SIGHUP; the exit status.
int Serve(const ServeOptions& options, const ServeReread& reread = nullptr);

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
// Gives the door server the options that can change while callers are
// connected (doors, listeners, nodes, limits, ask-name); changes says what
// changed of its listeners. Why nothing changed.
std::optional<std::string> ReconfigureDoorServer(hub::Front& doorServer, const DoorServerOptions& options,
                                                 std::vector<std::string>& changes);
// "telnet 127.0.0.1:2323" for each of its listening sockets.
std::vector<std::string> DoorServerListening(const hub::Front& doorServer);

}  // namespace vnode
