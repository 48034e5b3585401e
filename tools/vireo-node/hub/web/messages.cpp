/*
 * Builds the JSON the console sends about nodes and pages, and checks and decodes what browsers
 * send back. One table gives each browser message its name, its kind and the exact members it
 * takes; the parser and MessageName both read it, so a new type starts there. Parsing tests the
 * size, the JSON, the type and the members, then the values of node, key and text. The first
 * failure ends it with a reason and no message.
 */
#include "tools/vireo-node/hub/web/messages.h"

#include <algorithm>
#include <set>

#include "platform/screen/screen.h"

namespace vnode::hub::web {
namespace {

using nlohmann::json;

struct KindInfo {
  std::string_view name;
  BrowserMessage::Kind kind;
  std::set<std::string_view> members;  // besides "t"
};

// The rows hold views of string literals, and the vector is built once and not changed, so views
// and iterators into it stay good.
const std::vector<KindInfo>& Kinds() {
  static const std::vector<KindInfo> kKinds = {
      {"watch", BrowserMessage::Kind::kWatch, {"node"}},       {"unwatch", BrowserMessage::Kind::kUnwatch, {"node"}},
      {"key", BrowserMessage::Kind::kKey, {"node", "key"}},    {"answer", BrowserMessage::Kind::kAnswer, {"node"}},
      {"chat", BrowserMessage::Kind::kChat, {"node", "text"}}, {"seen", BrowserMessage::Kind::kSeen, {}},
  };
  return kKinds;
}

// Each character of a chat line must be one the door's screen can show.
bool ChatText(const std::string& text) {
  // The limit is in bytes, not characters; an empty line passes.
  if (text.size() > kMaxChatLine) return false;
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    // Each slice is one character, so it cannot match a key name such as Enter, and KeyFromBrowser
    // checks the continuation bytes that the length test leaves alone. Control characters such as
    // a line feed are refused there as well.
    auto key = KeyFromBrowser(std::string_view(text).substr(i, len));
    if (!key || key->ch == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string_view MessageName(BrowserMessage::Kind kind) {
  for (const KindInfo& k : Kinds()) {
    if (k.kind == kind) return k.name;
  }
  return "";
}

// Judges only the form of the id; whether such a node exists is not looked up here.
bool PlausibleNodeId(std::string_view id) {
  if (id.empty() || id.size() > kMaxNodeId) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '_' || c == '/';
  });
}

json NodeJson(const Node& node, const std::string& tuneUrl) {
  json j = {{"id", node.id},
            {"host", node.host},
            {"number", node.number},
            {"remote", node.remote},
            {"program", node.program},
            {"caller", node.caller},
            {"line", node.line},
            {"address", node.address},
            {"timeLeft", node.timeLeft},
            {"bbsIsUs", node.bbsIsUs},
            {"state", StateName(node.state)},
            {"stateText", StateText(node)},
            {"operatorNumber", node.operatorNumber},
            {"operator", node.operatorHandle},
            {"reason", node.reason},
            {"seconds", node.seconds},
            {"pageStartedMs", node.pageStartedMs},
            {"exitCode", node.exitCode}};
  j["tune"] = tuneUrl.empty() ? json(nullptr) : json(tuneUrl);
  return j;
}

json PageJson(const PageRecord& page) {
  return {{"timeMs", page.timeMs},           {"node", page.nodeId},   {"caller", page.caller},
          {"operator", page.operatorHandle}, {"reason", page.reason}, {"seconds", page.seconds},
          {"outcome", page.outcome},         {"from", page.from},     {"seen", page.seen}};
}

json PagesJson(const std::vector<PageRecord>& pages) {
  // Pointers are sorted, so the records stay uncopied and in the caller's order; the stable sort
  // leaves pages of the same millisecond in that order.
  std::vector<const PageRecord*> order;
  order.reserve(pages.size());
  for (const PageRecord& p : pages) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(),
                   [](const PageRecord* a, const PageRecord* b) { return a->timeMs > b->timeMs; });
  json list = json::array();
  for (size_t i = 0; i < order.size() && i < kMaxPagesSent; ++i) list.push_back(PageJson(*order[i]));
  // Counted over all pages, not just those sent: of 600 pages the list holds 500, while total says
  // 600 and missed may include older ones.
  size_t missed = static_cast<size_t>(std::count_if(
      pages.begin(), pages.end(), [](const PageRecord& p) { return !p.seen && p.outcome == "not-answered"; }));
  return {{"t", "pages"}, {"pages", list}, {"missed", missed}, {"total", pages.size()}};
}

std::optional<BrowserMessage> ParseBrowserMessage(std::string_view data, std::string& why) {
  if (data.size() > kMaxBrowserMessage) {
    why = "a message of " + std::to_string(data.size()) + " bytes (at most " + std::to_string(kMaxBrowserMessage) + ")";
    return std::nullopt;
  }
  // With exceptions turned off, bad JSON comes back as a discarded value instead of a throw.
  json j = json::parse(data, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    why = "a message that is not a JSON object";
    return std::nullopt;
  }
  auto t = j.find("t");
  if (t == j.end() || !t->is_string()) {
    why = "a message without a type";
    return std::nullopt;
  }
  const std::string type = t->get<std::string>();
  auto info = std::find_if(Kinds().begin(), Kinds().end(), [&](const KindInfo& k) { return k.name == type; });
  if (info == Kinds().end()) {
    why = "a message of an unknown type";
    return std::nullopt;
  }
  // From here on type is one of the table's names, so the reasons can quote it; a member's name is
  // the browser's own text and is left out.
  for (const auto& [name, value] : j.items()) {
    if (name != "t" && !info->members.count(name)) {
      why = "a \"" + type + "\" message with a member it does not take";
      return std::nullopt;
    }
  }
  BrowserMessage m;
  m.kind = info->kind;
  // After this loop every member of the row is known to be a string, which the get calls below
  // rely on.
  for (std::string_view member : info->members) {
    auto v = j.find(std::string(member));
    if (v == j.end() || !v->is_string()) {
      why = "a \"" + type + "\" message without its \"" + std::string(member) + "\"";
      return std::nullopt;
    }
  }
  if (info->members.count("node")) {
    m.node = j["node"].get<std::string>();
    if (!PlausibleNodeId(m.node)) {
      why = "a \"" + type + "\" message for no node this hub could have";
      return std::nullopt;
    }
  }
  if (m.kind == BrowserMessage::Kind::kKey) {
    auto key = KeyFromBrowser(j["key"].get<std::string>());
    if (!key) {
      why = "a key the door has no key for";
      return std::nullopt;
    }
    m.key = *key;
  }
  if (m.kind == BrowserMessage::Kind::kChat) {
    m.text = j["text"].get<std::string>();
    if (!ChatText(m.text)) {
      why = "a chat line longer than " + std::to_string(kMaxChatLine) +
            " bytes or with characters the door's screen cannot show";
      return std::nullopt;
    }
  }
  return m;
}

}  // namespace vnode::hub::web
