/*
 * Builds the HTTP requests for a hub's events and hands them to one HttpPoster per configured
 * service. OnEvent drops events of remote nodes, makes the answer link once, then sends page
 * starts to ntfy and every remaining event to the webhook. Post only queues, so the caller does
 * not wait for the network. NtfyPage expects an address that CheckNtfyTopicUrl accepts.
 */
#include "tools/vireo-node/hub/notify/http_notifiers.h"

#include <algorithm>
#include <cctype>

#include "tools/vireo-node/hub/notify/event_json.h"

namespace vnode::hub {

namespace {

// ntfy's "max" priority: a page lasts seconds, the phone must ring now.
constexpr int kPagePriority = 5;

// "/push/mytopic" gives "mytopic"; a path that ends in a slash or has none gives "".
std::string TopicOf(const ServiceUrl& url) {
  const size_t slash = url.path.rfind('/');
  return slash == std::string::npos ? "" : url.path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> CheckNtfyTopicUrl(const ServiceUrl& url) {
  const std::string topic = TopicOf(url);
  // Tested first because all_of is true for an empty range, so an empty topic would pass the check
  // below.
  if (topic.empty()) return "names no topic (as in https://ntfy.sh/mytopic)";
  const bool ok = topic.size() <= 64 && std::all_of(topic.begin(), topic.end(), [](unsigned char c) {
                    return std::isalnum(c) || c == '-' || c == '_';
                  });
  if (!ok) return "has a topic ntfy does not take: letters, digits, '-' and '_', at most 64";
  if (!url.query.empty()) return "has a query ('?'); the topic's address is all it takes";
  return std::nullopt;
}

PostRequest NtfyPage(const ServiceUrl& topicUrl, const Event& page, const std::string& answerUrl,
                     const std::string& token) {
  const Node& n = page.node;
  // The server's root: the topic's address less its last segment.
  ServiceUrl root = topicUrl;
  // "/push/mytopic" becomes "/push/". Without a slash, npos + 1 wraps to 0 and the path becomes
  // empty. The rest of the address is copied unchanged, a query included.
  root.path = topicUrl.path.substr(0, topicUrl.path.rfind('/') + 1);
  const std::string who = n.caller.empty() ? "A caller" : n.caller;
  const std::string to = n.operatorHandle.empty() ? "the sysop" : n.operatorHandle;
  std::string message = who + " pages " + to;
  // With caller, operator and reason all empty and 30 seconds left, the message is "A caller pages
  // the sysop." and, on the next line, "30 s to answer".
  message += n.reason.empty() ? "." : ": " + n.reason;
  message.append("\n").append(std::to_string(n.seconds)).append(" s to answer");
  if (!n.program.empty()) message += " (" + n.program + ")";
  nlohmann::json body = {
      {"topic", TopicOf(topicUrl)},
      {"title", "Page on node " + std::to_string(n.number) + (n.host.empty() ? "" : " of " + n.host)},
      {"message", message},
      {"priority", kPagePriority},
      {"tags", nlohmann::json::array({"bell"})},
  };
  // Without a link the page is still sent, just with nothing to tap.
  if (!answerUrl.empty()) {
    body["click"] = answerUrl;
    body["actions"] = nlohmann::json::array(
        {nlohmann::json{{"action", "view"}, {"label", "Answer"}, {"url", answerUrl}, {"clear", true}}});
  }
  PostRequest request;
  request.url = root.Text();
  request.body = JsonText(body);
  if (!token.empty()) request.headers.push_back("Authorization: Bearer " + token);
  return request;
}

PostRequest WebhookEvent(const ServiceUrl& url, const Event& event, const std::string& answerUrl) {
  PostRequest request;
  request.url = url.Text();
  request.body = JsonText(EventToJson(event, answerUrl));
  // The key holds the node's id, so one node's info never replaces another's. Other kinds leave it
  // empty and each wait in the queue on their own.
  if (event.kind == Event::Kind::kInfoChanged) request.supersedes = "info " + event.node.id;
  return request;
}

HttpNotifiers::HttpNotifiers(Config config, LogFn log) : config_(std::move(config)) {
  // The log is copied here and moved only into the second poster; the other way round, this one
  // would get a moved-from function.
  if (config_.ntfy) ntfy_ = std::make_unique<HttpPoster>("notify", config_.ntfy->Origin(), config_.policy, log);
  if (config_.webhook)
    webhook_ = std::make_unique<HttpPoster>("webhook", config_.webhook->Origin(), config_.policy, std::move(log));
}

void HttpNotifiers::OnEvent(const Event& event) {
  if (event.node.remote) return;
  const std::string link = config_.links.For(event.node);
  // ntfy_ exists only when config_.ntfy is set, which is what makes the dereference valid; the
  // webhook follows the same rule.
  if (ntfy_ && event.kind == Event::Kind::kPaging) ntfy_->Post(NtfyPage(*config_.ntfy, event, link, config_.ntfyToken));
  if (webhook_) webhook_->Post(WebhookEvent(*config_.webhook, event, link));
}

}  // namespace vnode::hub
