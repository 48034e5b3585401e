// Where the notifiers and the MQTT bridge join serve: their options, read
// from serve's command line, and the front that starts them once the hub
// runs and stops them before it ends.
#include "tools/vireo-node/serve_notify.h"

#include "tools/vireo-node/hub/notify/mqtt_bridge.h"
#include "tools/vireo-node/hub/notify/urls.h"

namespace vnode {
namespace {

// Holds the notifiers and adds no behaviour: they live exactly as long as this front, so
// destroying it destroys them.
class NotifyFront : public hub::Front {
 public:
  explicit NotifyFront(std::unique_ptr<hub::Notifiers> notifiers) : notifiers_(std::move(notifiers)) {}

 private:
  std::unique_ptr<hub::Notifiers> notifiers_;
};

}  // namespace

// Only the verdict matters; the parsed address is dropped. The text returned lacks the option's
// name, so whoever shows it must put that first.
std::optional<std::string> CheckHttpUrlOption(const std::string& value) {
  std::string why;
  if (hub::ParseHttpUrl(value, why)) return std::nullopt;
  return "must be an http:// or https:// address: " + why;
}

std::optional<std::string> CheckMqttUrlOption(const std::string& value) {
  std::string why;
  if (hub::ParseMqttUrl(value, why)) return std::nullopt;
  return "must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT]: " + why;
}

std::optional<std::string> CheckMqttHostName(const std::string& value) { return hub::CheckTopicSegment(value); }

// Refuses only an empty value; whether the file exists or can be read is not looked at here.
std::optional<std::string> CheckFileOption(const std::string& value) {
  if (value.empty()) return "must name a file";
  return std::nullopt;
}

hub::NotifyOptions NotifyOptionsFrom(const CommandLine& line) {
  hub::NotifyOptions o;
  o.notifyUrl = line.Value("notify");
  o.notifyTokenFile = line.Value("notify-token-file");
  o.webhookUrl = line.Value("webhook");
  o.mqttUrl = line.Value("mqtt");
  o.mqttUser = line.Value("mqtt-user");
  o.mqttPasswordFile = line.Value("mqtt-password-file");
  o.mqttCaFile = line.Value("mqtt-ca");
  o.mqttHostName = line.Value("mqtt-host-name");
  return o;
}

std::optional<hub::AnswerLinks> ServeAnswerLinks(const std::string& publicUrl, const std::string& webHost, int webPort,
                                                 bool tls, std::string& error) {
  const std::string web =
      (webHost.find(':') != std::string::npos ? "[" + webHost + "]" : webHost) + ":" + std::to_string(webPort);
  std::string why;
  std::optional<hub::AnswerLinks> links = hub::AnswerLinks::Make(publicUrl, web, tls, why);
  // Names the option the address came from, so the user knows which to change; on success error is
  // left as it was.
  if (!links) error = (publicUrl.empty() ? "--web " + web : "--public-url " + publicUrl) + ": " + why;
  return links;
}

std::unique_ptr<hub::Front> StartNotifyFront(const hub::ServeContext& context, hub::NotifyOptions options,
                                             std::string& error) {
  error.clear();
  // Replaces any links the caller set; options is a copy, so theirs stays unchanged.
  options.links = hub::AnswerLinks(context.answerUrl);
  std::unique_ptr<hub::Notifiers> notifiers = hub::StartNotifiers(*context.hub, options, context.log, error);
  // No front is made around notifiers with neither an HTTP side nor a bridge; they are destroyed
  // on return.
  if (!notifiers || (!notifiers->Http() && !notifiers->Mqtt())) return nullptr;
  return std::make_unique<NotifyFront>(std::move(notifiers));
}

}  // namespace vnode
