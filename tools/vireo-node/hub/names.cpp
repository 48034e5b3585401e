// The hub's words for its sources, states and events, as every front shows
// and sends them.
#include <array>
#include <utility>

#include "tools/vireo-node/hub/hub.h"

namespace vnode::hub {
namespace {

// Turns sources, node states and event kinds into fixed words, and a source's word back into its
// enumerator. This table serves sources in both directions, so a new source needs a row here and a
// larger count. States and events go through switches that give "" for a value without a case.
// FromName in event_json.cpp tries values from 0 until it meets that "", so a state or event left
// without a name also hides those after it.
constexpr std::array<std::pair<Source, std::string_view>, 5> kSources = {{
    {Source::kConsole, "console"},
    {Source::kAttach, "attach"},
    {Source::kWeb, "web"},
    {Source::kNotification, "notification"},
    {Source::kMqtt, "mqtt"},
}};

}  // namespace

std::string_view SourceName(Source source) {
  for (const auto& [s, name] : kSources)
    if (s == source) return name;
  return "";
}

// The match is exact, case included: "web" gives kWeb, while "Web" and "" give nothing.
std::optional<Source> SourceFromName(std::string_view name) {
  for (const auto& [s, n] : kSources)
    if (n == name) return s;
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
    case Node::State::kNotAnswered: return "not-answered";
  }
  return "";
}

// Takes in the node's own fields where StateName gives a fixed word: handle "Sysop" and reason
// "Help" make "Paging Sysop: Help".
std::string StateText(const Node& node) {
  switch (node.state) {
    case Node::State::kWaiting: return "Waiting";
    case Node::State::kPaging: return "Paging " + node.operatorHandle + ": " + node.reason;
    case Node::State::kChat: return "Chat";
    case Node::State::kAnswered: return node.answeredFrom.empty() ? "Answered" : "Answered from " + node.answeredFrom;
    case Node::State::kBbsHasCaller: return "The BBS has the caller";
    case Node::State::kEnded: return "Ended";
    case Node::State::kNotAnswered: return "Not answered";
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
