// Nodes and events as the webhook and the broker carry them, and the
// checked reading of what another hub published.
#include <gtest/gtest.h>

#include "tests/hub_notify/fake_hub.h"
#include "tools/vireo-node/hub/notify/event_json.h"

namespace {

using hub_test::EventOf;
using hub_test::LocalNode;
using nlohmann::json;
using vnode::hub::Event;
using vnode::hub::Node;

// The expected values are those LocalNode and EventOf fill in. The event's time is 12:00:01.000,
// while page_started inside the state is the node's own 12:00:00.123.
TEST(HubEventJson, APageCarriesItsFieldsAndTheAnswerLink) {
  const Node n = LocalNode(3, Node::State::kPaging);
  const json j = vnode::hub::EventToJson(EventOf(Event::Kind::kPaging, n), "http://bbs.example:8080/node/3");
  EXPECT_EQ(j["kind"], "paging");
  EXPECT_EQ(j["host"], "hubhost");
  EXPECT_EQ(j["node"], 3);
  EXPECT_EQ(j["caller"], "Ann Öberg");
  EXPECT_EQ(j["operator"], "Sysop Sam");
  EXPECT_EQ(j["reason"], "help with \"upload\" & more");
  EXPECT_EQ(j["seconds"], 30);
  // The key is there even when no one has answered. As j is const, operator[] may only be used on
  // keys that exist.
  EXPECT_EQ(j["from"], "");
  EXPECT_EQ(j["time"], "2024-05-01T12:00:01.000Z");
  EXPECT_EQ(j["time_ms"], 1714564801000);
  EXPECT_EQ(j["answer_url"], "http://bbs.example:8080/node/3");
  EXPECT_EQ(j["state"]["state"], "paging");
  EXPECT_EQ(j["state"]["page_started"], "2024-05-01T12:00:00.123Z");
}

// LocalNode sets the tune's path only for a paging node, so another state would let the second
// check pass for nothing. The caller's name is looked for to show that the text does hold the
// node.
TEST(HubEventJson, TheCallersAddressAndTheTunesPathStayHere) {
  const std::string text = vnode::hub::JsonText(vnode::hub::NodeToJson(LocalNode(3, Node::State::kPaging)));
  EXPECT_EQ(text.find("192.0.2.7"), std::string::npos) << text;
  EXPECT_EQ(text.find("sam.hsc"), std::string::npos) << text;
  EXPECT_NE(text.find("\"caller\":\"Ann Öberg\""), std::string::npos) << text;
}

TEST(HubEventJson, BytesThatAreNotUtf8DoNotSinkTheMessage) {
  Node n = LocalNode(4);
  // 94 is a continuation byte with no lead byte before it, so it alone becomes U+FFFD and the
  // letters around it stay.
  n.caller = "Bj\x94rn";  // a door's code page, not UTF-8
  const std::string text = vnode::hub::JsonText(vnode::hub::NodeToJson(n));
  EXPECT_NE(text.find("\"caller\":\"Bj\xEF\xBF\xBDrn\""), std::string::npos) << text;
}

// Writes a node and reads it back, so the writer and the reader are held to the same field names
// and units.
TEST(HubEventJson, ANodeComesBackAsItWent) {
  const Node sent = LocalNode(7, Node::State::kPaging);
  std::string why;
  std::optional<Node> got = vnode::hub::NodeFromJson(vnode::hub::NodeToJson(sent), why);
  ASSERT_TRUE(got) << why;
  EXPECT_EQ(got->program, sent.program);
  EXPECT_EQ(got->caller, sent.caller);
  EXPECT_EQ(got->line, sent.line);
  EXPECT_EQ(got->timeLeft, sent.timeLeft);
  EXPECT_EQ(got->bbsIsUs, sent.bbsIsUs);
  EXPECT_EQ(got->state, Node::State::kPaging);
  EXPECT_EQ(got->operatorNumber, 2);
  EXPECT_EQ(got->operatorHandle, sent.operatorHandle);
  EXPECT_EQ(got->reason, sent.reason);
  EXPECT_EQ(got->seconds, 30);
  EXPECT_EQ(got->pageStartedMs, sent.pageStartedMs);
  // Who it is comes from the topic, never from the payload.
  EXPECT_EQ(got->id, "");
  EXPECT_EQ(got->host, "");
  EXPECT_FALSE(got->remote);

  // Covers what the paging node leaves unset: another state, and where the answer came from.
  Node answered = sent;
  answered.state = Node::State::kNotAnswered;
  answered.answeredFrom = "notification";
  got = vnode::hub::NodeFromJson(vnode::hub::NodeToJson(answered), why);
  ASSERT_TRUE(got) << why;
  EXPECT_EQ(got->state, Node::State::kNotAnswered);
  EXPECT_EQ(got->answeredFrom, "notification");

  // The node in this event still says paging while the kind says answered. Both are taken as
  // written; the reader does not demand that they agree.
  std::optional<Event> e =
      vnode::hub::EventFromJson(vnode::hub::EventToJson(EventOf(Event::Kind::kAnswered, sent, "web"), ""), why);
  ASSERT_TRUE(e) << why;
  EXPECT_EQ(e->kind, Event::Kind::kAnswered);
  EXPECT_EQ(e->from, "web");
  EXPECT_EQ(e->timeMs, 1714564801000);
  EXPECT_EQ(e->node.caller, sent.caller);
}

TEST(HubEventJson, WhatAnotherHubMustNotSayIsRefused) {
  // The text is plain apart from its 257 characters, so only the length can be the ground for
  // refusing it.
  const std::string longText(257, 'x');
  struct Case {
    const char* what;
    json node;
  } cases[] = {
      {"not an object", json::array({1, 2})},
      {"a caller that is a number", {{"caller", 5}}},
      {"a caller with a line end", {{"caller", "Ann\r\nX-Evil: 1"}}},
      {"a caller with an escape", {{"caller", "Ann\x1B[2J"}}},
      {"a caller too long", {{"caller", longText}}},
      {"an unknown state", {{"state", "exploded"}}},
      {"an operator number past 5", {{"operator_number", 6}}},
      {"negative time left", {{"time_left", -1}}},
      {"seconds that are text", {{"seconds", "30"}}},
      {"seconds past a day", {{"seconds", 86401}}},
      {"a fraction", {{"time_left", 1.5}}},
      {"bbs_is_us as a number", {{"bbs_is_us", 1}}},
      {"an answer from nowhere", {{"answered_from", "moon"}}},
  };
  // Each refusal must also fill in why, which starts empty for each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_FALSE(vnode::hub::NodeFromJson(c.node, why));
    EXPECT_FALSE(why.empty());
  }
  // The event cases start from a complete event and spoil one field, so the refusal can be put
  // down to that field.
  const json good = vnode::hub::EventToJson(EventOf(Event::Kind::kPaging, LocalNode(1, Node::State::kPaging)), "");
  struct EventCase {
    const char* what;
    std::function<void(json&)> spoil;
  } events[] = {
      {"an unknown kind", [](json& j) { j["kind"] = "reboot"; }},
      {"an unknown source", [](json& j) { j["from"] = "moon"; }},
      {"no state", [](json& j) { j.erase("state"); }},
      {"a bad state", [](json& j) { j["state"]["state"] = 3; }},
      {"a negative time", [](json& j) { j["time_ms"] = -5; }},
  };
  for (const EventCase& c : events) {
    SCOPED_TRACE(c.what);
    // Each case spoils its own copy; otherwise the damage of one would carry over into the next.
    json j = good;
    c.spoil(j);
    std::string why;
    EXPECT_FALSE(vnode::hub::EventFromJson(j, why));
    EXPECT_FALSE(why.empty());
  }
}

TEST(HubEventJson, PlainTextIsUtf8WithoutControls) {
  EXPECT_TRUE(vnode::hub::PlainText("Ann Öberg ░▒▓ 😀", 64));
  // The limit is inclusive: a length of 0 passes a limit of 0, while the three letters below fail
  // a limit of 2.
  EXPECT_TRUE(vnode::hub::PlainText("", 0));
  EXPECT_FALSE(vnode::hub::PlainText("abc", 2));
  // First come controls: tab, line end, DEL and NEL, the last one well-formed UTF-8. Then come
  // malformed bytes: a sequence cut short, an overlong zero, the surrogate U+D800, U+110000 just
  // past the last code point, and a byte UTF-8 never uses.
  for (const char* bad :
       {"\t", "a\nb", "\x7F", "\xC2\x85" /* NEL */, "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
    // PrintToString escapes the bytes, so a failure does not put raw controls on the terminal.
    EXPECT_FALSE(vnode::hub::PlainText(bad, 64)) << testing::PrintToString(std::string(bad));
  }
}

TEST(HubEventJson, TimesAreRfc3339InUtc) {
  EXPECT_EQ(vnode::hub::Rfc3339(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(vnode::hub::Rfc3339(1714564800123), "2024-05-01T12:00:00.123Z");
  // Times before 1970 have to round down: -1 ms is second -1 plus 999 ms. Plain division would
  // give second 0 and -1 ms.
  EXPECT_EQ(vnode::hub::Rfc3339(-1), "1969-12-31T23:59:59.999Z");
}

}  // namespace
