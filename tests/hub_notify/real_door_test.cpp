// The notifiers on the real hub with a real door: a page reaches ntfy, the
// webhook and the broker, and an answer from the broker answers it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/hub/hub_fixture.h"
#include "tests/hub_notify/broker.h"
#include "tests/hub_notify/http_stub.h"
#include "tests/hub_notify/test_log.h"
#include "tools/vireo-node/hub/notify/notifiers.h"

namespace {

using hub_test::Broker;
using hub_test::Client;
using hub_test::Door;
using hub_test::HttpStub;
using hub_test::HubRun;
using hub_test::Place;
using nlohmann::json;
using test_support::WaitUntil;
using vnode::hub::Event;
using vnode::hub::Node;
using vnode::hub::Source;

TEST(HubNotifyDoor, APageGoesOutAndTheBrokerAnswersIt) {
  if (hub_test::MosquittoProgram().empty()) GTEST_SKIP() << "no mosquitto broker installed (scripts/install-deps)";
  Broker broker;
  ASSERT_TRUE(broker.Up()) << broker.Log();
  HttpStub ntfy, webhook;
  Place place({"--name", "Jane Caller"});
  HubRun run({place.consoles}, place.dir + "/pages.jsonl");
  ASSERT_TRUE(run.hub) << run.error;

  vnode::hub::NotifyOptions o;
  o.notifyUrl = ntfy.Url("/pages");
  o.webhookUrl = webhook.Url("/hook");
  o.mqttUrl = broker.Url();
  o.mqttHostName = "testhost";
  std::string error;
  o.links = *vnode::hub::AnswerLinks::Make("", "127.0.0.1:8080", false, error);
  hub_test::TestLog log;
  auto notifiers = vnode::hub::StartNotifiers(*run.hub, o, log.Fn(), error);
  ASSERT_TRUE(notifiers) << error;
  Client phone(broker.Port());
  phone.Subscribe("vireo/testhost/#");

  Door door(place, place.Socket());
  ASSERT_TRUE(WaitUntil([&] {
    auto n = run.hub->NodeById("1");
    return n && !n->caller.empty();
  })) << door.process().Output();
  for (char c : std::string("1vireo\rhelp me\r"))
    ASSERT_TRUE(run.hub->SendKey("1", static_cast<uint8_t>(c), c == '\r' ? 28 : 0, Source::kConsole));

  // ntfy has the page, with the node view as its answer link.
  ASSERT_TRUE(ntfy.WaitForRequests(1)) << door.process().Output();
  const json push = json::parse(ntfy.Requests()[0].body);
  EXPECT_EQ(push["topic"], "pages");
  EXPECT_EQ(push["message"], "Jane Caller pages Sysop: help me\n30 s to answer (pager1)");
  EXPECT_EQ(push["click"], "http://127.0.0.1:8080/node/1");
  // The phone app on the broker sees the door paging, and answers.
  ASSERT_TRUE(WaitUntil([&] {
    auto m = phone.Last("vireo/testhost/node/1/state");
    return m && json::parse(m->payload)["state"] == "paging";
  }));
  phone.Publish("vireo/testhost/node/1/command", R"({"answer":true})");
  const std::optional<Event> answered = run.recorder.WaitFor(Event::Kind::kAnswered);
  ASSERT_TRUE(answered) << door.process().Output();
  EXPECT_EQ(answered->from, "mqtt");
  ASSERT_TRUE(run.recorder.WaitFor(Event::Kind::kDoorEnded));
  EXPECT_EQ(door.process().Wait(), 0);

  // The webhook had every event, the answer's source included.
  ASSERT_TRUE(WaitUntil([&] {
    for (const hub_test::SeenRequest& r : webhook.Requests()) {
      if (json::parse(r.body)["kind"] == "ended") return true;
    }
    return false;
  }));
  std::vector<std::string> kinds;
  for (const hub_test::SeenRequest& r : webhook.Requests()) {
    const json e = json::parse(r.body);
    if (e["kind"] != "info") kinds.push_back(e["kind"]);
    if (e["kind"] == "answered") {
      EXPECT_EQ(e["from"], "mqtt");
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"started", "paging", "answered", "ended"}));
  // The door has gone from the broker.
  ASSERT_TRUE(WaitUntil([&] {
    auto m = phone.Last("vireo/testhost/node/1/state");
    return m && m->payload.empty();
  }));
  EXPECT_EQ(log.Lines().size(), 1u) << "only the broker's connection is logged: " << log.All();
}

}  // namespace
