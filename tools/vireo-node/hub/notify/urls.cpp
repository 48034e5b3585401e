/*
 * Splits and checks service addresses, and builds the links to a node's view. ParseHttpUrl and
 * ParseMqttUrl give ParseUrl their schemes and default ports; it cuts the text into scheme,
 * authority, path and query and leaves host and port to SplitAuthority. AnswerLinks::Make uses the
 * same pieces to check a public address or a HOST:PORT, then wraps the resulting base in a
 * function from node id to link. A refusal returns nothing and puts the reason in why.
 */
#include "tools/vireo-node/hub/notify/urls.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace vnode::hub {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool IsIpv4(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

bool IsIpv6(const std::string& host) {
  in6_addr a{};
  return inet_pton(AF_INET6, host.c_str(), &a) == 1;
}

// A DNS name: letters, digits, '-' and '.', labels not empty.
bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.find("..") != std::string::npos) return false;
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; });
}

// host[:port] or [v6][:port]; false with why on a bad one.
bool SplitAuthority(const std::string& authority, std::string& host, int& port, std::string& why) {
  // The port is written only when the text has one, so the caller must put the default in it
  // first.
  std::string portText;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) {
      why = "an IPv6 address is not closed with ']'";
      return false;
    }
    // For "[::1]:8080" close is 4: the host is the 3 characters "::1" and the rest is ":8080".
    host = authority.substr(1, close - 1);
    if (!IsIpv6(host)) {
      why = "\"" + host + "\" is not an IPv6 address";
      return false;
    }
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') {
        why = "only a port may follow the address";
        return false;
      }
      portText = rest.substr(1);
      if (portText.empty()) {
        why = "the port is missing after ':'";
        return false;
      }
    }
  } else {
    // An IPv6 address without brackets fails here: "::1" splits at its last colon into the host
    // ":" and the port "1", and ":" is no host name. Without a colon, npos makes the whole text
    // the host.
    const size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) {
        why = "the port is missing after ':'";
        return false;
      }
    }
    if (!IsIpv4(host) && !IsHostName(host)) {
      why = host.empty() ? "the host is missing" : "\"" + host + "\" is not a host name or address";
      return false;
    }
  }
  if (!portText.empty()) {
    // At most five digits reach stoi, so it cannot overflow; 99999 is then refused by the range.
    // Text that is not a number becomes 0 and gets the same message.
    const bool digits = portText.size() <= 5 && std::all_of(portText.begin(), portText.end(), ::isdigit);
    const int n = digits ? std::stoi(portText) : 0;
    if (n < 1 || n > 65535) {
      why = "the port must be a number from 1 to 65535";
      return false;
    }
    port = n;
  }
  return true;
}

std::optional<ServiceUrl> ParseUrl(const std::string& text, const char* plain, const char* tls, int plainPort,
                                   int tlsPort, bool pathAllowed, std::string& why) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F) {
      why = "it holds a space, a control character or a character outside ASCII";
      return std::nullopt;
    }
  }
  const size_t sep = text.find("://");
  ServiceUrl url;
  if (sep != std::string::npos) url.scheme = Lower(text.substr(0, sep));
  // Without "://" the scheme is still empty and is refused here, so sep is a real position in the
  // lines below.
  if (url.scheme != plain && url.scheme != tls) {
    why = std::string("it does not start with ") + plain + ":// or " + tls + "://";
    return std::nullopt;
  }
  std::string rest = text.substr(sep + 3);
  if (rest.find('#') != std::string::npos) {
    why = "it has a fragment ('#')";
    return std::nullopt;
  }
  const size_t end = rest.find_first_of("/?");
  const std::string authority = rest.substr(0, end);
  if (authority.find('@') != std::string::npos) {
    why = "it names a user or password; give those in the options for them (a password from a file)";
    return std::nullopt;
  }
  // The default goes in before SplitAuthority, which leaves it alone when no port is given.
  url.port = url.scheme == tls ? tlsPort : plainPort;
  if (!SplitAuthority(authority, url.host, url.port, why)) return std::nullopt;
  if (end != std::string::npos) {
    std::string tail = rest.substr(end);
    // Only the first '?' splits: "/a?b?c" gives the path "/a" and the query "b?c".
    const size_t q = tail.find('?');
    if (q != std::string::npos) {
      url.query = tail.substr(q + 1);
      tail.resize(q);
    }
    url.path = tail;
  }
  if (!pathAllowed && ((!url.path.empty() && url.path != "/") || !url.query.empty())) {
    why = "it has a path or query; only a host and port are taken";
    return std::nullopt;
  }
  if (!pathAllowed) url.path.clear();
  return url;
}

}  // namespace

bool ServiceUrl::Loopback() const {
  const std::string h = Lower(host);
  if (h == "localhost" || h == "::1") return true;
  in_addr a{};
  return inet_pton(AF_INET, h.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::string ServiceUrl::Origin() const {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const int standard = scheme == "http" ? 80 : scheme == "https" ? 443 : scheme == "mqtt" ? 1883 : 8883;
  return scheme + "://" + h + (port == standard ? "" : std::string(":").append(std::to_string(port)));
}

std::string ServiceUrl::Text() const { return Origin() + path + (query.empty() ? "" : "?" + query); }

std::optional<ServiceUrl> ParseHttpUrl(const std::string& text, std::string& why) {
  return ParseUrl(text, "http", "https", 80, 443, true, why);
}

std::optional<ServiceUrl> ParseMqttUrl(const std::string& text, std::string& why) {
  return ParseUrl(text, "mqtt", "mqtts", 1883, 8883, false, why);
}

// The buffer starts as zeros and its last byte is kept from gethostname, so the name is terminated
// even when it is cut short.
std::string MachineHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

std::optional<AnswerLinks> AnswerLinks::Make(const std::string& publicUrl, const std::string& web, bool tls,
                                             std::string& why) {
  std::string base;
  if (!publicUrl.empty()) {
    std::optional<ServiceUrl> url = ParseHttpUrl(publicUrl, why);
    if (!url) return std::nullopt;
    // A path added after a query would become part of the query.
    if (!url->query.empty()) {
      why = "it has a query ('?'); the node view's path is added to it";
      return std::nullopt;
    }
    // As given, less a trailing '/': the sysop's spelling of the host is
    // what their browser knows.
    base = publicUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
  } else {
    std::string host;
    int port = tls ? 443 : 80;
    if (!SplitAuthority(web, host, port, why)) return std::nullopt;
    if (host == "0.0.0.0" || host == "::") host = MachineHostName();
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    base = std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(port);
  }
  // The function holds its own copy of base, so the links outlive the arguments of Make.
  return AnswerLinks([base](const std::string& nodeId) { return base + "/node/" + nodeId; });
}

std::string AnswerLinks::For(const Node& node) const {
  if (node.remote) return "";
  return ForId(node.id);
}

}  // namespace vnode::hub
