/*
 * Turns a HOST:PORT text into an address to listen on and decides whether listening there needs
 * TLS. ParseBindAddress splits the text, checks the port, and sorts the host into IPv4 or IPv6,
 * loopback or wildcard, without any name lookup. ExposureProblem then works from those flags.
 */
#include "tools/vireo-node/hub/web/bind_address.h"

#include <arpa/inet.h>

#include <charconv>

namespace vnode::hub::web {

std::string BindAddress::HostPort() const {
  std::string h = ipv6 ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

std::string BindAddress::ListenSpec(bool secure) const { return HostPort() + (secure ? "s" : ""); }

std::optional<BindAddress> ParseBindAddress(std::string_view text, std::string& error) {
  BindAddress a;
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:80" close is 4, the host is "::1" and the port starts at 6. The length is tested
    // before the character after ']' is read.
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = std::string("\"").append(text).append("\" is not [IPV6]:PORT");
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // Exactly one colon is allowed, so a bare "::1" is refused, not split.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || text.find(':') != colon) {
      error = std::string("\"").append(text).append("\" is not HOST:PORT (an IPv6 address goes in brackets)");
      return std::nullopt;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  int p = -1;
  // The number must use up the whole text: "80x" stops early and is refused, and so is one too
  // large for an int. Port 0 is accepted.
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p < 0 || p > 65535) {
    error = std::string("\"").append(port).append("\" is not a port number (0 to 65535)");
    return std::nullopt;
  }
  a.port = p;
  // The one name taken; any other fails both inet_pton calls below.
  if (host == "localhost") host = "127.0.0.1";
  a.host = std::string(host);
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, a.host.c_str(), &v4) == 1) {
    uint32_t h = ntohl(v4.s_addr);
    a.loopback = (h >> 24) == 127;
    a.wildcard = h == 0;
  } else if (::inet_pton(AF_INET6, a.host.c_str(), &v6) == 1) {
    a.ipv6 = true;
    a.loopback = IN6_IS_ADDR_LOOPBACK(&v6);
    a.wildcard = IN6_IS_ADDR_UNSPECIFIED(&v6);
  } else {
    error = "\"" + a.host + "\" is not an IP address or localhost";
    return std::nullopt;
  }
  return a;
}

// An empty result means no objection. A wildcard address is not loopback, so it needs TLS or the
// proxy option like any other.
std::string ExposureProblem(const BindAddress& address, bool tls, bool behindProxy) {
  if (address.loopback || tls || behindProxy) return "";
  return address.HostPort() +
         " is reachable from other machines: give --tls-cert and --tls-key, or --behind-proxy for a TLS proxy on this "
         "machine";
}

}  // namespace vnode::hub::web
