// The messages between the web console and its browsers, as JSON.
//
// hub -> browser: "hello" (the board and pages on connecting), "node" (a
// tile's data after an event), "event", "gone" (a tile to remove),
// "pages", "screen" (screen_updates.h).
// browser -> hub: "watch"/"unwatch" a node's screen, "key", "answer",
// "chat" (a line of text), "seen" (the missed pages). Every one is checked
// here against its own set of members and sizes before anything acts on it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vireo-node/hub/hub.h"
#include "tools/vireo-node/hub/web/browser_keys.h"

namespace vnode::hub::web {

constexpr size_t kMaxBrowserMessage = 4096;
constexpr size_t kMaxChatLine = 240;  // bytes of UTF-8
constexpr size_t kMaxNodeId = 64;

// The browser's name for a node's tune, or "" when it has none here.
using TuneUrlOf = std::string (*)(const Node& node);

nlohmann::json NodeJson(const Node& node, const std::string& tuneUrl);
nlohmann::json PageJson(const PageRecord& page);
nlohmann::json PagesJson(const std::vector<PageRecord>& pages);  // newest first, the most recent kMaxPagesSent
constexpr size_t kMaxPagesSent = 500;

struct BrowserMessage {
  enum class Kind { kWatch, kUnwatch, kKey, kAnswer, kChat, kSeen };
  Kind kind = Kind::kSeen;
  std::string node;  // all but kSeen
  BiosKey key;       // kKey
  std::string text;  // kChat
};

// The type's name ("watch", "key", ...).
std::string_view MessageName(BrowserMessage::Kind kind);

// The message, or nothing and why (one line, without the message's text).
std::optional<BrowserMessage> ParseBrowserMessage(std::string_view data, std::string& why);

// A node id as the hub makes them: "3", "HOST/3".
bool PlausibleNodeId(std::string_view id);

}  // namespace vnode::hub::web
