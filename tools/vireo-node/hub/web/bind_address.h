// Where the web console listens, and whether it may listen there as asked.
//
// The console holds the keys of every door of the machine, so it listens on
// the loopback interface unless told otherwise, and anywhere else only
// encrypted: with a certificate of its own, or behind a TLS reverse proxy
// on the same machine that the sysop vouches for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vnode::hub::web {

struct BindAddress {
  std::string host;  // an IP literal as given ("127.0.0.1", "::1", "0.0.0.0"); "localhost" becomes 127.0.0.1
  int port = 0;      // 0: any free port (tests)
  bool ipv6 = false;
  bool loopback = false;  // 127.0.0.0/8 or ::1
  bool wildcard = false;  // 0.0.0.0 or ::

  // host:port as a URL writes it ("[::1]:8080").
  std::string HostPort() const;
  // The listening_ports entry of the server for it.
  std::string ListenSpec(bool secure) const;
};

// HOST:PORT, [IPV6]:PORT or localhost:PORT. Empty and why in error when it is
// not one of those.
std::optional<BindAddress> ParseBindAddress(std::string_view text, std::string& error);

// Why the console may not listen there (one line), or an empty string: a
// non-loopback address needs a certificate and key, or a proxy in front.
std::string ExposureProblem(const BindAddress& address, bool tls, bool behindProxy);

}  // namespace vnode::hub::web
