/*
 * Decides which requests the console believes, and writes the headers and escaped text of its
 * answers. The functions keep no state and work on the values passed in. OwnOrigin builds the
 * string that RequestFromOwnPage compares with, and copies the host it is given without checking
 * it; HostAllowed is the one that does.
 */
#include "tools/vireo-node/hub/web/request_policy.h"

#include <arpa/inet.h>

#include <charconv>

namespace vnode::hub::web {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool LoopbackName(std::string_view name) {
  if (name == "localhost" || name == "[::1]") return true;
  in_addr v4{};
  std::string n(name);
  return ::inet_pton(AF_INET, n.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

std::string SecurityHeaders(std::string_view webSocket) {
  std::string connect = "'self'";
  if (!webSocket.empty()) connect.append(" ").append(webSocket);
  return "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
         "font-src 'self'; media-src 'self'; connect-src " +
         connect +
         "; manifest-src 'self'; form-action 'self'; "
         "base-uri 'none'; frame-ancestors 'none'\r\n"
         "X-Frame-Options: DENY\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Cross-Origin-Opener-Policy: same-origin\r\n"
         "Cross-Origin-Resource-Policy: same-origin\r\n";
}

bool HostAllowed(std::string_view host, const BindAddress& bind, int port) {
  if (host.empty() || host.size() > 255) return false;
  // Runs before the loopback test, so a host with spaces, quotes, slashes or line breaks is
  // refused whatever address the console listens on.
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  if (!bind.loopback) return true;
  auto colon = host.rfind(':');
  // The last colon must lie outside the brackets: [::1]:8080 splits into [::1] and 8080, while
  // [::1] alone has no port and is refused.
  if (colon == std::string_view::npos || (host.front() == '[' && host.rfind(']') > colon)) return false;
  std::string_view name = host.substr(0, colon), portText = host.substr(colon + 1);
  int p = -1;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), p);
  // The whole text must be the number: from_chars would stop early at 8080x and still report
  // success.
  if (ec != std::errc() || end != portText.data() + portText.size() || p != port) return false;
  return LoopbackName(name);
}

std::string OwnOrigin(bool secure, std::string_view host) {
  return std::string(secure ? "https://" : "http://") + std::string(host);
}

bool RequestFromOwnPage(std::string_view origin, std::string_view fetchSite, std::string_view ownOrigin) {
  if (origin == ownOrigin) return true;
  return (origin.empty() || origin == "null") && fetchSite == "same-origin";
}

std::string LastForwardedFor(std::string_view header) {
  auto comma = header.rfind(',');
  std::string_view last = Trim(comma == std::string_view::npos ? header : header.substr(comma + 1));
  if (last.size() > 64) return "";
  return std::string(last);
}

std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view part = Trim(header.substr(0, semi));
    auto eq = part.find('=');
    // Splits at the first equals sign, so a value may contain more of them: sid=x=y gives x=y. The
    // first cookie of the name wins.
    if (eq != std::string_view::npos && Trim(part.substr(0, eq)) == name) return std::string(Trim(part.substr(eq + 1)));
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return "";
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace vnode::hub::web
