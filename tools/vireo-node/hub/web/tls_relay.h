// HTTPS for the web console: TLS is taken off here (OpenSSL) and the plain
// bytes relayed to the HTTP server on a loopback port of its own.
//
// The HTTP server does not do TLS itself: Debian's civetweb loads OpenSSL
// at run time for an older interface than the OpenSSL 3 of the system, and
// calls a function that is no longer there on every TLS connection. The
// relay reads and writes bytes only; the HTTP and WebSocket protocols stay
// the server's. The server learns each browser's address from the relay,
// by the local port the relayed connection comes from.
#pragma once

#include <memory>
#include <string>

#include "tools/vireo-node/hub/web/bind_address.h"

namespace vnode::hub::web {

class TlsRelay {
 public:
  static constexpr int kMaxConnections = 48;

  // Listens on outside, relaying to 127.0.0.1:insidePort. Null and why in
  // error: a certificate or key that does not load or does not match, an
  // address that cannot be listened on.
  static std::unique_ptr<TlsRelay> Start(const BindAddress& outside, int insidePort, const std::string& certFile,
                                         const std::string& keyFile, std::string& error);
  virtual ~TlsRelay() = default;  // stops; relayed connections end
  virtual int Port() const = 0;
  // The browser's address ("192.0.2.7") of the relayed connection that
  // reaches the server from this local port; empty for any other.
  virtual std::string PeerOf(int localPort) const = 0;
};

}  // namespace vnode::hub::web
