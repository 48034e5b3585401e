// A front of the hub: what `vireo-node serve` starts once the hub runs (the
// web console, the notifiers, the MQTT bridge, --on-page) and stops, in the
// reverse order, before the hub ends. Each reads the hub and sends keys
// through it (hub.h); what serve's command line gave it is in the context.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/vireo-node/hub/hub.h"

namespace vnode::hub {

struct ServeContext {
  Hub* hub = nullptr;
  std::string webHost = "127.0.0.1";  // --web HOST:PORT, the host as given (without IPv6 brackets)
  int webPort = 8080;                 // 0: any free port, which the web console names
  std::string stateDir;               // --state-dir, made 0700
  std::vector<std::string> onPage;    // --on-page CMD ARG..., empty when not given
  std::string tlsCert, tlsKey;        // --tls-cert, --tls-key: the web console speaks HTTPS
  bool behindProxy = false;           // --behind-proxy: a TLS proxy on this machine is in front of it
  // The node view's address for a node ("http://127.0.0.1:8080/node/3"),
  // the answer link every notification carries. Set once the web console
  // has started (it may choose the port): the fronts after it have it.
  std::function<std::string(const std::string& nodeId)> answerUrl;
  // A line of serve's log on stderr (without the newline).
  std::function<void(const std::string&)> log;
};

class Front {
 public:
  virtual ~Front() = default;
  // Called on serve's own thread when it may have a child to reap
  // (SIGCHLD): a front that starts processes reaps its own here.
  virtual void Reap() {}
};

// "http://HOST:PORT/node/ID" (an IPv6 host in brackets).
std::string NodeViewUrl(const std::string& host, int port, const std::string& nodeId);

}  // namespace vnode::hub
