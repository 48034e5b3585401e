// Everything that tells the world outside of the hub's doors: ntfy
// (--notify), a webhook (--webhook) and the MQTT bridge (--mqtt), started
// together from serve's options and stopped together.
#pragma once

#include <memory>
#include <string>

#include "tools/vireo-node/hub/hub.h"
#include "tools/vireo-node/hub/notify/http_post.h"
#include "tools/vireo-node/hub/notify/log.h"
#include "tools/vireo-node/hub/notify/urls.h"

namespace vnode::hub {

class HttpNotifiers;
class MqttBridge;

struct NotifyOptions {
  std::string notifyUrl;         // --notify URL: an ntfy topic's address
  std::string notifyTokenFile;   // --notify-token-file F: its access token
  std::string webhookUrl;        // --webhook URL
  std::string mqttUrl;           // --mqtt mqtt://HOST[:PORT] or mqtts://
  std::string mqttUser;          // --mqtt-user NAME
  std::string mqttPasswordFile;  // --mqtt-password-file F
  std::string mqttCaFile;        // --mqtt-ca F
  std::string mqttHostName;      // --mqtt-host-name NAME; "" for this machine's host name
  AnswerLinks links;             // the node view's address: serve's --web, or --public-url
  PostPolicy http;               // time-outs and retries of the HTTP notifiers
};

// Whether any notifier is asked for.
bool AnyNotifier(const NotifyOptions& options);

class Notifiers {
 public:
  ~Notifiers();  // stops them all: they are off the Hub when it returns
  Notifiers(const Notifiers&) = delete;
  Notifiers& operator=(const Notifiers&) = delete;

  const HttpNotifiers* Http() const { return http_.get(); }
  const MqttBridge* Mqtt() const { return mqtt_.get(); }

 private:
  friend std::unique_ptr<Notifiers> StartNotifiers(Hub&, const NotifyOptions&, const LogFn&, std::string&);
  explicit Notifiers(Hub& hub);
  Hub& hub_;
  std::unique_ptr<HttpNotifiers> http_;
  std::unique_ptr<MqttBridge> mqtt_;
};

// Checks the options (addresses, secret files and where a secret may go),
// then starts what they ask for on the Hub. A service that is down is not
// an error: it is tried again and its trouble logged. Null, with a
// one-line reason, when an option will not work; an empty Notifiers when
// none was asked for.
std::unique_ptr<Notifiers> StartNotifiers(Hub& hub, const NotifyOptions& options, const LogFn& log, std::string& error);
inline std::unique_ptr<Notifiers> StartNotifiers(Hub& hub, const NotifyOptions& options, std::string& error) {
  return StartNotifiers(hub, options, StderrLog(), error);
}

}  // namespace vnode::hub
