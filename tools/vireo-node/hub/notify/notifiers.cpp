/*
 * Turns the command's options into running notifiers, or into one error line that names the option
 * at fault. StartNotifiers first refuses options that belong to a notifier not asked for, then
 * parses the URLs and reads the secrets into two configurations, and only after that starts the
 * HTTP notifiers and the MQTT bridge. The Notifiers it returns owns both and takes them off the
 * Hub when destroyed, so the Hub must outlive it.
 */
#include "tools/vireo-node/hub/notify/notifiers.h"

#include "tools/vireo-node/hub/notify/http_notifiers.h"
#include "tools/vireo-node/hub/notify/mqtt_bridge.h"
#include "tools/vireo-node/hub/notify/secret_file.h"
#include "tools/vireo-node/hub/notify/urls.h"

namespace vnode::hub {

bool AnyNotifier(const NotifyOptions& o) { return !o.notifyUrl.empty() || !o.webhookUrl.empty() || !o.mqttUrl.empty(); }

Notifiers::Notifiers(Hub& hub) : hub_(hub) {}

// The HTTP notifiers were added to the Hub by StartNotifiers, so they are removed here before they
// are destroyed. The bridge adds itself and takes itself off in its own destructor.
Notifiers::~Notifiers() {
  if (http_) hub_.RemoveListener(http_.get());
  mqtt_.reset();
  http_.reset();
}

std::unique_ptr<Notifiers> StartNotifiers(Hub& hub, const NotifyOptions& o, const LogFn& log, std::string& error) {
  // An option for a notifier that is not asked for says the sysop meant
  // something else.
  if (o.notifyUrl.empty() && !o.notifyTokenFile.empty()) {
    error = "--notify-token-file is for --notify, which is not given";
    return nullptr;
  }
  if (o.mqttUrl.empty()) {
    for (const auto& [given, name] : {std::pair{&o.mqttUser, "--mqtt-user"},
                                      {&o.mqttPasswordFile, "--mqtt-password-file"},
                                      {&o.mqttCaFile, "--mqtt-ca"},
                                      {&o.mqttHostName, "--mqtt-host-name"}}) {
      if (!given->empty()) {
        error = std::string(name) + " is for --mqtt, which is not given";
        return nullptr;
      }
    }
  }
  std::unique_ptr<Notifiers> started(new Notifiers(hub));
  // With nothing asked for the result is an empty object rather than null, because null tells the
  // caller that error is set.
  if (!AnyNotifier(o)) return started;
  std::string why;

  HttpNotifiers::Config http;
  http.links = o.links;
  http.policy = o.http;
  if (!o.notifyUrl.empty()) {
    http.ntfy = ParseHttpUrl(o.notifyUrl, why);
    if (http.ntfy) {
      if (std::optional<std::string> bad = CheckNtfyTopicUrl(*http.ntfy)) why = *bad, http.ntfy.reset();
    }
    if (!http.ntfy) {
      error = "--notify " + o.notifyUrl + ": " + why;
      return nullptr;
    }
  }
  if (!o.notifyTokenFile.empty()) {
    // http.ntfy is set by now: a token file without --notify was refused at the top, and a URL
    // that does not parse has already returned.
    std::optional<std::string> token = ReadSecretFile(o.notifyTokenFile, SecretKind::kToken, why);
    if (!token) {
      error = "--notify-token-file: " + why;
      return nullptr;
    }
    // A token in clear over the network is a token given away.
    if (!http.ntfy->Tls() && !http.ntfy->Loopback()) {
      error = "--notify-token-file: the token is sent only over https (or to this machine); " + http.ntfy->Origin() +
              " is neither";
      return nullptr;
    }
    http.ntfyToken = *token;
  }
  if (!o.webhookUrl.empty()) {
    http.webhook = ParseHttpUrl(o.webhookUrl, why);
    if (!http.webhook) {
      error = "--webhook " + o.webhookUrl + ": " + why;
      return nullptr;
    }
  }

  MqttConfig mqtt;
  if (!o.mqttUrl.empty()) {
    std::optional<ServiceUrl> broker = ParseMqttUrl(o.mqttUrl, why);
    if (!broker) {
      error = "--mqtt " + o.mqttUrl + ": " + why;
      return nullptr;
    }
    mqtt.broker = *broker;
    mqtt.links = o.links;
    mqtt.user = o.mqttUser;
    mqtt.caFile = o.mqttCaFile;
    mqtt.hostName = o.mqttHostName.empty() ? MachineHostName() : o.mqttHostName;
    // MqttBridge::Start makes the same check, but here the message can say whether the name came
    // from the option or from the machine, and what to give instead.
    if (std::optional<std::string> bad = CheckTopicSegment(mqtt.hostName)) {
      error = (o.mqttHostName.empty() ? "this machine's host name \"" + mqtt.hostName +
                                            "\" will not do in a topic; give --mqtt-host-name: it "
                                      : "--mqtt-host-name: it ") +
              *bad;
      return nullptr;
    }
    if (!o.mqttCaFile.empty() && !broker->Tls()) {
      error = "--mqtt-ca is for an mqtts:// broker";
      return nullptr;
    }
    if (!o.mqttPasswordFile.empty()) {
      if (o.mqttUser.empty()) {
        error = "--mqtt-password-file needs --mqtt-user";
        return nullptr;
      }
      std::optional<std::string> password = ReadSecretFile(o.mqttPasswordFile, SecretKind::kPassword, why);
      if (!password) {
        error = "--mqtt-password-file: " + why;
        return nullptr;
      }
      if (!broker->Tls() && !broker->Loopback()) {
        error = "--mqtt-password-file: the password is sent only over mqtts:// (or to this machine); " +
                broker->Origin() + " is neither";
        return nullptr;
      }
      mqtt.password = *password;
    }
  }

  // Nothing is started until all options have been read, so an error above leaves no listener or
  // thread behind.
  if (http.ntfy || http.webhook) {
    started->http_ = std::make_unique<HttpNotifiers>(std::move(http), log);
    hub.AddListener(started->http_.get());
  }
  if (!o.mqttUrl.empty()) {
    started->mqtt_ = MqttBridge::Start(hub, std::move(mqtt), log, why);
    // Returning drops started, whose destructor takes the HTTP notifiers off the Hub again.
    if (!started->mqtt_) {
      error = "--mqtt: " + why;
      return nullptr;
    }
  }
  return started;
}

}  // namespace vnode::hub
