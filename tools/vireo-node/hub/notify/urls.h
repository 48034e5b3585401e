// The addresses the notifiers take on the command line, checked before the
// hub starts, and the answer link every notification carries.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tools/vireo-node/hub/hub.h"

namespace vnode::hub {

// scheme://host[:port][/path][?query], scheme http or https (mqtt or mqtts
// for ParseMqttUrl). No user name or password in it (they would end up in
// logs and process listings: secrets come from files), no fragment, no
// white space or control characters.
struct ServiceUrl {
  std::string scheme;  // lower case
  std::string host;    // as given; an IPv6 address without its brackets
  int port = 0;        // the scheme's default when not given
  std::string path;    // "" or starting with '/'
  std::string query;   // without the '?'

  bool Tls() const { return scheme == "https" || scheme == "mqtts"; }
  // 127.0.0.0/8, ::1 or localhost: traffic that never leaves the machine.
  bool Loopback() const;
  // scheme://host[:port], the part of the address the log names: paths and
  // queries often hold a secret (an ntfy topic, a webhook's key).
  std::string Origin() const;
  // The whole address again.
  std::string Text() const;
};

std::optional<ServiceUrl> ParseHttpUrl(const std::string& text, std::string& why);
std::optional<ServiceUrl> ParseMqttUrl(const std::string& text, std::string& why);

// The node view's address, http(s)://WEB/node/N, as every notification
// carries it.
class AnswerLinks {
 public:
  using Fn = std::function<std::string(const std::string& nodeId)>;
  AnswerLinks() = default;  // no links
  explicit AnswerLinks(Fn fn) : fn_(std::move(fn)) {}
  // From publicUrl when it is given (the address the sysop's browser uses,
  // as behind a reverse proxy; no query), else from the web console's
  // --web HOST:PORT, https when it serves TLS itself. A console bound to
  // every address is named by this machine's host name.
  static std::optional<AnswerLinks> Make(const std::string& publicUrl, const std::string& web, bool tls,
                                         std::string& why);
  // "" for another hub's node: that hub's own notifications link to it.
  std::string For(const Node& node) const;
  // The link of a node of this machine by its id.
  std::string ForId(const std::string& nodeId) const { return fn_ ? fn_(nodeId) : ""; }

 private:
  Fn fn_;
};

// This machine's host name ("localhost" when it has none).
std::string MachineHostName();

}  // namespace vnode::hub
