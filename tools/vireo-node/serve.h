// vireo-node serve: what its command line says, and where its fronts are
// started.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/vireo-node/hub/front.h"
#include "tools/vireo-node/hub/notify/notifiers.h"

namespace vnode {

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
};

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

}  // namespace vnode
