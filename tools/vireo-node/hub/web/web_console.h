// The sysop's web console: the board of doors, each door's screen and keys,
// the pages list, and the operator's tune when a door pages, served to
// browsers by an embedded HTTP and WebSocket server (civetweb) over the
// hub's one interface.
//
// Only a signed-in browser reaches anything but the sign-in page; the hub
// pushes every change over a WebSocket, and takes keys, answers and chat
// lines back the same way, each message checked before it reaches a door.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tools/vireo-node/hub/hub.h"

namespace vnode::hub::web {

struct WebOptions {
  std::string bind = "127.0.0.1:8080";  // HOST:PORT; port 0 takes a free one
  std::string stateDir;                 // holds web-token
  std::string tlsCert, tlsKey;          // PEM files: the console speaks HTTPS only
  // Plain HTTP for a TLS reverse proxy on this machine: X-Forwarded-Proto
  // (and X-Forwarded-For, X-Forwarded-Host) are believed, and only then.
  bool behindProxy = false;
  std::string assetsDir;  // the pages, scripts and styles (PREFIX/share/vireo-pager/web)
  std::string fontFile;   // served as the screen's font when it exists
  // How browsers reach the console, for the links it prints and hands out
  // ("https://bbs.example.org/"); from the bind address when empty.
  std::string publicUrl;
  // Where its one-line reports go (a refused message, a failed sign-in, the
  // sign-in link); stderr when empty.
  std::function<void(const std::string&)> log;
};

class WebConsole {
 public:
  virtual ~WebConsole() = default;  // stops serving; every browser's connection ends
  // The console's address, ending in "/".
  virtual std::string Url() const = 0;
  // The port it listens on (the one taken, when 0 was asked).
  virtual int Port() const = 0;
  // A new one-time sign-in link (10 minutes, once); empty and why in error.
  virtual std::string NewSignInLink(std::string& error) = 0;
  // The node view's address: what a notification links to.
  virtual std::string NodeUrl(const std::string& nodeId) const = 0;
};

// Starts serving, and reports the sign-in link on the log. Null and why (one
// line) in error when it cannot: a bad or exposed address, no token, a port
// taken, certificates that do not load.
std::unique_ptr<WebConsole> StartWebConsole(Hub& hub, const WebOptions& options, std::string& error);

}  // namespace vnode::hub::web
