// The names of the hub's model, as the hub's core will give them; here
// until that core is on this branch, so that the notifiers can be tested
// against a fake hub.
#include "tools/vireo-node/hub/hub.h"

namespace vnode::hub {

std::string_view SourceName(Source source) {
  switch (source) {
    case Source::kConsole: return "console";
    case Source::kAttach: return "attach";
    case Source::kWeb: return "web";
    case Source::kNotification: return "notification";
    case Source::kMqtt: return "mqtt";
  }
  return "";
}

std::optional<Source> SourceFromName(std::string_view name) {
  for (Source s : {Source::kConsole, Source::kAttach, Source::kWeb, Source::kNotification, Source::kMqtt}) {
    if (SourceName(s) == name) return s;
  }
  return std::nullopt;
}

std::string_view StateName(Node::State state) {
  switch (state) {
    case Node::State::kWaiting: return "waiting";
    case Node::State::kPaging: return "paging";
    case Node::State::kChat: return "chat";
    case Node::State::kAnswered: return "answered";
    case Node::State::kBbsHasCaller: return "bbs";
    case Node::State::kEnded: return "ended";
  }
  return "";
}

std::string StateText(const Node& node) {
  switch (node.state) {
    case Node::State::kWaiting: return "Waiting";
    case Node::State::kPaging: return "Paging " + node.operatorHandle + ": " + node.reason;
    case Node::State::kChat: return "Chat";
    case Node::State::kAnswered: return "Answered";
    case Node::State::kBbsHasCaller: return "The BBS has the caller";
    case Node::State::kEnded: return "Ended";
  }
  return "";
}

std::string_view EventName(Event::Kind kind) {
  switch (kind) {
    case Event::Kind::kDoorStarted: return "started";
    case Event::Kind::kInfoChanged: return "info";
    case Event::Kind::kPaging: return "paging";
    case Event::Kind::kAnswered: return "answered";
    case Event::Kind::kNotAnswered: return "not-answered";
    case Event::Kind::kChatBegun: return "chat-begun";
    case Event::Kind::kChatEnded: return "chat-ended";
    case Event::Kind::kDoorEnded: return "ended";
  }
  return "";
}

}  // namespace vnode::hub
