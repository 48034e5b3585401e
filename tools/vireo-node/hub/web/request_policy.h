// What the web console believes of a request, and what it sends with every
// answer: pure functions over header values, so that each rule can be
// tested alone.
#pragma once

#include <string>
#include <string_view>

#include "tools/vireo-node/hub/web/bind_address.h"

namespace vnode::hub::web {

// The headers of every answer: a Content-Security-Policy that allows only
// the console's own scripts, styles, fonts, sounds and WebSocket (named
// outright as webSocket, "ws://HOST:PORT", for the browsers whose 'self'
// does not cover ws:) and no framing; no referrer; no type sniffing. Each
// line ends in CR LF.
std::string SecurityHeaders(std::string_view webSocket = "");

// Whether a Host header names this console: a host name or address and a
// port, in the characters those have. On a loopback address only the
// loopback names with the console's port do, so that a page of another site
// whose name has been pointed at 127.0.0.1 (DNS rebinding) is refused; on
// any other address the name is the sysop's business and any name is taken.
bool HostAllowed(std::string_view host, const BindAddress& bind, int port);

// The origin a page of this console has when the browser reached it as
// host over HTTPS (secure) or HTTP: what Origin must say on a WebSocket
// upgrade and a POST.
std::string OwnOrigin(bool secure, std::string_view host);

// Whether a POST comes from one of the console's own pages. Origin says so
// when it is the console's; under the console's no-referrer policy the
// browser sends "null" (or nothing) for its own form posts and fetches,
// and then Sec-Fetch-Site, which no page can set, must say "same-origin".
// Any other site's page is refused, and so is a browser that tells neither.
bool RequestFromOwnPage(std::string_view origin, std::string_view fetchSite, std::string_view ownOrigin);

// The address a TLS proxy in front appended to X-Forwarded-For (its last
// entry), trimmed; empty when there is none.
std::string LastForwardedFor(std::string_view header);

// The value of one cookie in a Cookie header; empty when absent.
std::string CookieValue(std::string_view header, std::string_view name);

// Text for HTML: & < > " ' as entities.
std::string HtmlEscape(std::string_view text);

}  // namespace vnode::hub::web
