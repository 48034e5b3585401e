// The words of the hub's model (hub.h), for the web console's tests until
// they link the hub itself.
#include <array>

#include "tools/vireo-node/hub/hub.h"

namespace vnode::hub {

namespace {
// Indexed by the value of Source, so the order here must follow the enumerators; "web" at index 2
// is the name of the Source with value 2.
constexpr std::array<std::string_view, 5> kSources = {"console", "attach", "web", "notification", "mqtt"};
}

std::string_view SourceName(Source source) { return kSources[static_cast<size_t>(source)]; }

// The inverse of SourceName: the index of the matching word becomes the Source. The match is exact
// and case-sensitive, and an unknown or empty name gives nullopt.
std::optional<Source> SourceFromName(std::string_view name) {
  for (size_t i = 0; i < kSources.size(); ++i) {
    if (kSources[i] == name) return static_cast<Source>(i);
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
  return "waiting";
}

// The wording for people, where StateName gives the short word. Only a page uses more of the node
// than its state: operator "Sysop" and reason "help" give "Paging Sysop: help".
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
  // Reached only by a kind that has no case above.
  return "info";
}

}  // namespace vnode::hub
