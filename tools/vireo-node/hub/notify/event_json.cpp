/*
 * Writes nodes and events as JSON and reads them back with each field checked. EventToJson nests
 * NodeToJson's object under "state", and EventFromJson hands that object to NodeFromJson, so the
 * flat copies of the page's fields are written for receivers but not read here. Reading goes
 * through a Reader, which leaves a default in place for an absent field and stops at the first
 * unfit one with the reason in why. State and kind names are looked up through the same functions
 * that write them.
 */
#include "tools/vireo-node/hub/notify/event_json.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

#include "tools/vireo-node/hub/door_link.h"

namespace vnode::hub {

namespace {

using nlohmann::json;

// A name read back: the hub's own list of names is the only one, so a
// state or kind it learns is read too. Enumerators beyond the last have no
// name and end the look.
template <typename Enum, typename NameOf>
std::optional<Enum> FromName(const std::string& name, NameOf nameOf) {
  // Relies on the enumerators counting up from 0 without a gap, as the first value without a name
  // ends the loop.
  for (int i = 0;; ++i) {
    const auto e = static_cast<Enum>(i);
    const std::string_view n = nameOf(e);
    // Comes before the comparison so that an empty name is refused: otherwise "" would match the
    // first value past the last enumerator.
    if (n.empty()) return std::nullopt;
    if (n == name) return e;
  }
}

// Bounds of what another hub may say; generous for what a door has (a
// caller's name, a page.ini handle and reason), tight enough that a node
// costs little.
constexpr size_t kMaxName = 64;   // program, line
constexpr size_t kMaxText = 256;  // caller, operator, reason, state text
constexpr int kMaxSeconds = 24 * 60 * 60;

// Reads one field; absent is fine (the default stays), the wrong type or an
// unfit value is not.
struct Reader {
  // Both are borrowed, so the JSON object and the error text must outlive the Reader.
  const json& object;
  std::string& why;

  bool Text(const char* name, std::string& out, size_t max) {
    auto it = object.find(name);
    if (it == object.end()) return true;
    if (!it->is_string() || !PlainText(it->get_ref<const std::string&>(), max)) {
      why = std::string("\"") + name + "\" is not a text of at most " + std::to_string(max) + " bytes";
      return false;
    }
    out = it->get<std::string>();
    return true;
  }
  template <typename Int>
  bool Number(const char* name, Int& out, int64_t lo, int64_t hi) {
    auto it = object.find(name);
    if (it == object.end()) return true;
    // The range is checked on the 64-bit value, before the cast to a possibly narrower Int could
    // change it. A number written as 30.0 is refused too, since the parser holds it as floating
    // point.
    if (!it->is_number_integer() || it->get<int64_t>() < lo || it->get<int64_t>() > hi) {
      why = std::string("\"") + name + "\" is not a whole number from " + std::to_string(lo) + " to " +
            std::to_string(hi);
      return false;
    }
    out = static_cast<Int>(it->get<int64_t>());
    return true;
  }
  bool Flag(const char* name, bool& out) {
    auto it = object.find(name);
    if (it == object.end()) return true;
    if (!it->is_boolean()) {
      why = std::string("\"") + name + "\" is not true or false";
      return false;
    }
    out = it->get<bool>();
    return true;
  }
};

}  // namespace

// Indent -1 keeps the text on one line, false leaves non-ASCII characters as UTF-8, and replace
// stands in for the default handler, which throws on bad UTF-8.
std::string JsonText(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string Rfc3339(int64_t ms) {
  // Division rounds toward zero, so a time before 1970 with a fraction needs one second less. For
  // -1 ms this gives second -1 and, below, (-1 + 1000) % 1000 = 999 ms: 1969-12-31T23:59:59.999Z.
  // For 1500 ms it gives 1 and 500.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  const int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return out;
}

bool PlainText(const std::string& text, size_t maxBytes) {
  // Text passes only if CleanText would leave it as it is; nothing is repaired here, so a sender's
  // bad string is refused whole.
  if (text.size() > maxBytes || CleanText(text) != text) return false;
  // The C1 controls (U+0080 to U+009F) too: a terminal may act on them.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    // UTF-8 writes U+0080 to U+00BF as C2 and a second byte equal to the code, so C2 85 is refused
    // and C2 A0, the no-break space, passes. Writing the loop's bound as i + 1 keeps an empty text
    // from wrapping around.
    if (static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
  }
  return true;
}

json NodeToJson(const Node& node) {
  json j = {
      {"id", node.id},
      {"host", node.host},
      {"node", node.number},
      {"program", node.program},
      {"caller", node.caller},
      {"line", node.line},
      {"time_left", node.timeLeft},
      {"bbs_is_us", node.bbsIsUs},
      {"state", std::string(StateName(node.state))},
      {"state_text", StateText(node)},
      {"operator_number", node.operatorNumber},
      {"operator", node.operatorHandle},
      {"reason", node.reason},
      {"seconds", node.seconds},
      {"page_started_ms", node.pageStartedMs},
      {"answered_from", node.answeredFrom},
      {"exit_code", node.exitCode},
  };
  // With no page start there is no time to show, so the key is left out rather than giving 1970;
  // page_started_ms is there either way.
  if (node.pageStartedMs > 0) j["page_started"] = Rfc3339(node.pageStartedMs);
  return j;
}

json EventToJson(const Event& event, const std::string& answerUrl) {
  const Node& n = event.node;
  // Taken once, so that "time" and "time_ms" name the same instant even when the event has no time
  // of its own.
  const int64_t at = event.timeMs > 0 ? event.timeMs : NowMs();
  return {
      {"kind", std::string(EventName(event.kind))},
      {"host", n.host},
      {"node", n.number},
      {"program", n.program},
      {"caller", n.caller},
      {"operator", n.operatorHandle},
      {"reason", n.reason},
      {"seconds", n.seconds},
      {"from", event.from},
      {"time", Rfc3339(at)},
      {"time_ms", at},
      {"answer_url", answerUrl},
      {"state", NodeToJson(n)},
  };
}

std::optional<Node> NodeFromJson(const json& j, std::string& why) {
  if (!j.is_object()) {
    why = "a node's state is not a JSON object";
    return std::nullopt;
  }
  Node node;
  Reader r{j, why};
  // Starts as the default state's name, so a payload without "state" passes the lookup below and
  // keeps that default.
  std::string state = std::string(StateName(node.state));
  std::string stateText;  // ours is made from the fields; checked all the same
  // The chain stops at the first field refused, which leaves that field's reason in why. Host,
  // number and id are written by NodeToJson but not read here, as the caller sets them.
  if (!r.Text("program", node.program, kMaxName) || !r.Text("caller", node.caller, kMaxText) ||
      !r.Text("line", node.line, kMaxName) || !r.Text("operator", node.operatorHandle, kMaxText) ||
      !r.Text("reason", node.reason, kMaxText) || !r.Text("state", state, kMaxName) ||
      !r.Text("state_text", stateText, kMaxText) || !r.Text("answered_from", node.answeredFrom, kMaxName) ||
      !r.Number("time_left", node.timeLeft, 0, 1000000) || !r.Flag("bbs_is_us", node.bbsIsUs) ||
      !r.Number("operator_number", node.operatorNumber, 0, 5) || !r.Number("seconds", node.seconds, 0, kMaxSeconds) ||
      !r.Number("page_started_ms", node.pageStartedMs, 0, std::numeric_limits<int64_t>::max()) ||
      !r.Number("exit_code", node.exitCode, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
    return std::nullopt;
  std::optional<Node::State> known = FromName<Node::State>(state, StateName);
  if (known) node.state = *known;
  if (!known) {
    why = "\"state\" is not a state the hub knows";
    return std::nullopt;
  }
  // Empty means no answer was recorded and is accepted; anything else must be one of the words in
  // the hub's table of sources.
  if (!node.answeredFrom.empty() && !SourceFromName(node.answeredFrom)) {
    why = "\"answered_from\" is not a place an answer comes from";
    return std::nullopt;
  }
  return node;
}

std::optional<Event> EventFromJson(const json& j, std::string& why) {
  if (!j.is_object()) {
    why = "an event is not a JSON object";
    return std::nullopt;
  }
  Event event;
  Reader r{j, why};
  std::string kind;
  // Unlike a node's "state", kind starts empty, so an event without "kind" passes this check and
  // is refused by the lookup below.
  if (!r.Text("kind", kind, kMaxName) || !r.Text("from", event.from, kMaxName) ||
      !r.Number("time_ms", event.timeMs, 0, std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  std::optional<Event::Kind> known = FromName<Event::Kind>(kind, EventName);
  if (known) event.kind = *known;
  if (!known) {
    why = "\"kind\" is not an event the hub knows";
    return std::nullopt;
  }
  if (!event.from.empty() && !SourceFromName(event.from)) {
    why = "\"from\" is not a place an answer comes from";
    return std::nullopt;
  }
  auto state = j.find("state");
  // The one field whose absence is refused by itself, since the event's node is read from nowhere
  // else.
  if (state == j.end()) {
    why = "the event has no \"state\"";
    return std::nullopt;
  }
  // A refusal inside the node has already set why, so it is passed on as it stands.
  std::optional<Node> node = NodeFromJson(*state, why);
  if (!node) return std::nullopt;
  event.node = *node;
  return event;
}

}  // namespace vnode::hub
