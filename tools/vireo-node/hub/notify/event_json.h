// The hub's nodes and events as JSON: what a webhook receives, what the
// MQTT bridge publishes, and the checked reading back of what another hub
// published on the broker.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/vireo-node/hub/hub.h"

namespace vnode::hub {

// A node's state as it is retained on the broker. The caller's address and
// the tune's host path stay on this machine: the first is the caller's
// business, the second means nothing elsewhere.
nlohmann::json NodeToJson(const Node& node);

// An event with the page's fields flat (kind, host, node, caller, operator,
// reason, seconds, from, time, time_ms, answer_url) and the node's state
// after it (state). answerUrl is the node view's address, "" when there is
// none.
nlohmann::json EventToJson(const Event& event, const std::string& answerUrl);

// The JSON as text, on one line. A string that is not UTF-8 (a door that
// sent its own code page) has its bad bytes replaced rather than failing
// the whole message.
std::string JsonText(const nlohmann::json& json);

// RFC 3339 in UTC with milliseconds: "2024-05-01T12:00:00.123Z".
std::string Rfc3339(int64_t msSinceEpoch);

// What another hub published, checked field by field: the right types,
// strings of valid UTF-8 without control characters and of bounded length,
// numbers in range, a known state and event kind. The node's identity
// (host, number, id, remote) is the topic's, not the payload's: the caller
// sets it. On a refusal, why.
std::optional<Node> NodeFromJson(const nlohmann::json& json, std::string& why);
std::optional<Event> EventFromJson(const nlohmann::json& json, std::string& why);

// Text from outside fit to show: valid UTF-8, no control characters, at
// most maxBytes.
bool PlainText(const std::string& text, size_t maxBytes);

}  // namespace vnode::hub
