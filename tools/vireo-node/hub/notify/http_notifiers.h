// The notifications over HTTP: a page pushed to an ntfy topic (--notify),
// and every event posted as JSON to a webhook (--webhook). Both for this
// machine's doors only: another hub's pages are that hub's to send, so a
// board whose hubs all notify sends each page once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tools/vireo-node/hub/hub.h"
#include "tools/vireo-node/hub/notify/http_post.h"
#include "tools/vireo-node/hub/notify/urls.h"

namespace vnode::hub {

// The ntfy message of a page, in ntfy's JSON publish form: posted to the
// server's root with the topic in the body, so that the caller's name and
// reason travel as JSON strings rather than in HTTP headers. topicUrl is
// the topic's address as ntfy shows it (https://ntfy.sh/mytopic).
PostRequest NtfyPage(const ServiceUrl& topicUrl, const Event& page, const std::string& answerUrl,
                     const std::string& token);

// The webhook's POST of an event (EventToJson). Info events of one node
// supersede each other while they wait.
PostRequest WebhookEvent(const ServiceUrl& url, const Event& event, const std::string& answerUrl);

// Where an ntfy topic URL goes wrong: no topic, or a topic ntfy does not
// take ([-_A-Za-z0-9], at most 64). Nothing when it will do.
std::optional<std::string> CheckNtfyTopicUrl(const ServiceUrl& url);

class HttpNotifiers : public Listener {
 public:
  struct Config {
    std::optional<ServiceUrl> ntfy;  // the topic's address
    std::string ntfyToken;           // "" for none
    std::optional<ServiceUrl> webhook;
    AnswerLinks links;
    PostPolicy policy;
  };
  HttpNotifiers(Config config, LogFn log);
  void OnEvent(const Event& event) override;

  // The workers, for tests and for the lead's status line; null when the
  // service is not configured.
  const HttpPoster* Ntfy() const { return ntfy_.get(); }
  const HttpPoster* Webhook() const { return webhook_.get(); }

 private:
  Config config_;
  std::unique_ptr<HttpPoster> ntfy_, webhook_;
};

}  // namespace vnode::hub
