// The MQTT bridge on a real mosquitto broker: two hubs that see and answer
// each other's doors, the checks on what comes from the broker, the
// retained states, the last will, and the reconnect.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "tests/hub_notify/broker.h"
#include "tests/hub_notify/fake_hub.h"
#include "tests/hub_notify/test_log.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tools/vireo-node/hub/notify/mqtt_bridge.h"

namespace {

using namespace std::chrono_literals;
using hub_test::Broker;
using hub_test::Client;
using hub_test::EventOf;
using hub_test::FakeHub;
using hub_test::LocalNode;
using nlohmann::json;
using test_support::WaitUntil;
using vnode::hub::Event;
using vnode::hub::MqttBridge;
using vnode::hub::Node;
using vnode::hub::Source;

using Log = hub_test::TestLog;

class Mqtt : public testing::Test {
 protected:
  void SetUp() override {
    if (hub_test::MosquittoProgram().empty())
      GTEST_SKIP() << "no mosquitto broker installed (scripts/install-deps installs it)";
    broker_ = std::make_unique<Broker>();
    ASSERT_TRUE(broker_->Up()) << broker_->Log();
  }

  vnode::hub::MqttConfig Config(const std::string& host, int port = 0) {
    vnode::hub::MqttConfig c;
    std::string why;
    c.broker = *vnode::hub::ParseMqttUrl("mqtt://127.0.0.1:" + std::to_string(port ? port : broker_->Port()), why);
    c.hostName = host;
    c.links = *vnode::hub::AnswerLinks::Make("", "127.0.0.1:8080", false, why);
    c.reconnectMin = 50ms;
    c.reconnectMax = 200ms;
    return c;
  }
  std::unique_ptr<MqttBridge> Bridge(FakeHub& hub, vnode::hub::MqttConfig config, Log& log) {
    std::string why;
    auto b = MqttBridge::Start(hub, std::move(config), log.Fn(), why);
    EXPECT_TRUE(b) << why;
    if (b) {
      EXPECT_TRUE(WaitUntil([&] { return b->Connected(); })) << log.All();
    }
    return b;
  }
  std::unique_ptr<MqttBridge> Bridge(FakeHub& hub, const std::string& host, Log& log) {
    return Bridge(hub, Config(host), log);
  }
  // What a newcomer to the broker finds retained on topic; nothing when
  // the broker holds nothing there (the newcomer's own publish to a topic
  // of nobody's comes back to it last, and shows that the retained ones
  // would have come).
  std::optional<std::string> Retained(const std::string& topic) {
    Client c(broker_->Port());
    c.Subscribe(topic);
    c.Subscribe("test/marker");
    c.Publish("test/marker", "x");
    WaitUntil([&] { return c.Last("test/marker").has_value(); });
    std::optional<hub_test::Message> m = c.Last(topic);
    if (!m || !m->retained) return std::nullopt;
    return m->payload;
  }

  std::unique_ptr<Broker> broker_;
};

TEST_F(Mqtt, TwoHubsSeeAndAnswerEachOthersDoors) {
  FakeHub alpha, beta;
  Log alphaLog, betaLog;
  auto a = Bridge(alpha, "alpha", alphaLog);
  auto b = Bridge(beta, "beta", betaLog);
  ASSERT_TRUE(a && b);

  // A door starts on alpha: beta shows it as alpha's node 3.
  alpha.Emit(EventOf(Event::Kind::kDoorStarted, LocalNode(3, Node::State::kWaiting, "alpha")));
  ASSERT_TRUE(WaitUntil([&] { return beta.Remotes().count("alpha/3") > 0; })) << betaLog.All();
  Node seen = beta.Remotes()["alpha/3"];
  EXPECT_TRUE(seen.remote);
  EXPECT_EQ(seen.host, "alpha");
  EXPECT_EQ(seen.number, 3);
  EXPECT_EQ(seen.caller, "Ann Öberg");
  EXPECT_EQ(seen.state, Node::State::kWaiting);
  EXPECT_EQ(seen.address, "");            // the caller's address stays on alpha
  EXPECT_EQ(alpha.Remotes().size(), 0u);  // a hub is not its own remote

  // A page: beta has the paging state and the event.
  const Node paging = LocalNode(3, Node::State::kPaging, "alpha");
  alpha.Emit(EventOf(Event::Kind::kPaging, paging));
  ASSERT_TRUE(WaitUntil([&] {
    for (const Event& e : beta.RemoteEvents()) {
      if (e.kind == Event::Kind::kPaging && e.node.id == "alpha/3") return true;
    }
    return false;
  }));
  EXPECT_EQ(beta.Remotes()["alpha/3"].state, Node::State::kPaging);
  EXPECT_EQ(beta.Remotes()["alpha/3"].reason, paging.reason);

  // Beta's sysop answers from beta's web console: alpha's door gets the
  // key, as coming from the broker.
  ASSERT_TRUE(beta.TypeAtRemote("alpha/3", 13, 28));
  ASSERT_TRUE(WaitUntil([&] { return !alpha.Calls().empty(); }));
  FakeHub::Call call = alpha.Calls()[0];
  EXPECT_EQ(call.what, "key");
  EXPECT_EQ(call.node, "3");
  EXPECT_EQ(call.ch, 13);
  EXPECT_EQ(call.scan, 28);
  EXPECT_EQ(call.source, Source::kMqtt);
  // A key outside the set is not sent at all.
  EXPECT_FALSE(beta.TypeAtRemote("alpha/3", 27, 1));

  // A phone app answers with the command itself.
  Client app(broker_->Port());
  app.Publish("vireo/alpha/node/3/command", R"({"answer":true})");
  ASSERT_TRUE(WaitUntil([&] { return alpha.Calls().size() == 2; }));
  EXPECT_EQ(alpha.Calls()[1].what, "answer");
  EXPECT_EQ(alpha.Calls()[1].source, Source::kMqtt);
  app.Publish("vireo/alpha/node/3/command", R"({"chat":"Hello, Ann ☺"})");
  app.Publish("vireo/alpha/node/3/command", R"({"keys":["h","i","Enter","Alt-C","F1"]})");
  ASSERT_TRUE(WaitUntil([&] { return alpha.Calls().size() == 8; }));
  EXPECT_EQ(alpha.Calls()[2].what, "chat");
  EXPECT_EQ(alpha.Calls()[2].text, "Hello, Ann ☺");
  const uint8_t keys[][2] = {{'h', 35}, {'i', 23}, {13, 28}, {0, 46}, {0, 59}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(alpha.Calls()[3 + i].ch, keys[i][0]) << i;
    EXPECT_EQ(alpha.Calls()[3 + i].scan, keys[i][1]) << i;
  }
  // Beta's Answer button goes as an answer: alpha answers only while its
  // door still pages.
  ASSERT_TRUE(beta.AnswerAtRemote("alpha/3"));
  ASSERT_TRUE(WaitUntil([&] { return alpha.Calls().size() == 9; }));
  EXPECT_EQ(alpha.Calls()[8].what, "answer");
  EXPECT_EQ(alpha.Calls()[8].source, Source::kMqtt);

  // The door ends: its retained state goes, and beta lets the node go.
  Node ended = paging;
  ended.state = Node::State::kEnded;
  ended.exitCode = 0;
  alpha.Emit(EventOf(Event::Kind::kDoorEnded, ended));
  ASSERT_TRUE(WaitUntil([&] { return beta.Remotes().count("alpha/3") == 0; }));
  EXPECT_FALSE(Retained("vireo/alpha/node/3/state"));
  EXPECT_EQ(Retained("vireo/alpha/status"), "online");
  EXPECT_EQ(alphaLog.Count("refused"), 0u) << alphaLog.All();
  EXPECT_EQ(betaLog.Count("refused"), 0u) << betaLog.All();
}

TEST_F(Mqtt, TheStateAndTheEventAreJsonOnTheirTopics) {
  FakeHub alpha;
  Log log;
  auto a = Bridge(alpha, "alpha", log);
  Client watcher(broker_->Port());
  watcher.Subscribe("vireo/alpha/#");
  alpha.Emit(EventOf(Event::Kind::kPaging, LocalNode(4, Node::State::kPaging, "alpha")));
  ASSERT_TRUE(WaitUntil([&] { return watcher.Last("vireo/alpha/node/4/event").has_value(); }));
  const json state = json::parse(watcher.Last("vireo/alpha/node/4/state")->payload);
  EXPECT_EQ(state["state"], "paging");
  EXPECT_EQ(state["node"], 4);
  EXPECT_EQ(state["operator"], "Sysop Sam");
  EXPECT_TRUE(Retained("vireo/alpha/node/4/state").has_value());
  const json event = json::parse(watcher.Last("vireo/alpha/node/4/event")->payload);
  EXPECT_EQ(event["kind"], "paging");
  EXPECT_EQ(event["answer_url"], "http://127.0.0.1:8080/node/4");
  EXPECT_FALSE(watcher.Last("vireo/alpha/node/4/event")->retained);
}

TEST_F(Mqtt, BadCommandsAreRefusedAndLogged) {
  FakeHub alpha;
  Log log;
  alpha.SetNode(LocalNode(3, Node::State::kWaiting, "alpha"));
  auto a = Bridge(alpha, "alpha", log);
  Client stranger(broker_->Port());
  std::string sixtyFiveKeys = R"({"keys":["a")";
  for (int i = 1; i < 65; ++i) sixtyFiveKeys += R"(,"a")";
  sixtyFiveKeys += "]}";
  struct Case {
    const char* topic;
    std::string payload;
    const char* why;
  } cases[] = {
      {"vireo/alpha/node/3/command", "answer", "not a JSON object"},
      {"vireo/alpha/node/3/command", "[1]", "not a JSON object"},
      {"vireo/alpha/node/3/command", R"({"answer":true,"keys":["a"]})", "not a JSON object with one of"},
      {"vireo/alpha/node/3/command", R"({"reboot":true})", "not a JSON object with one of"},
      {"vireo/alpha/node/3/command", R"({"answer":false})", "\"answer\" must be true"},
      {"vireo/alpha/node/3/command", R"({"answer":true})", "node 3 is not paging"},
      {"vireo/alpha/node/9/command", R"({"keys":["a"]})", "node 9 has no door running here"},
      {"vireo/alpha/node/3/command", R"({"keys":"a"})", "\"keys\" must be a list"},
      {"vireo/alpha/node/3/command", R"({"keys":[]})", "\"keys\" must be a list"},
      {"vireo/alpha/node/3/command", R"({"keys":["a","Esc"]})", "a key the hub does not send: \"Esc\""},
      {"vireo/alpha/node/3/command", R"({"keys":["a",13]})", "a key the hub does not send: 13"},
      {"vireo/alpha/node/3/command", R"({"keys":["\u001b[2J"]})", "a key the hub does not send"},
      {"vireo/alpha/node/3/command", sixtyFiveKeys, "\"keys\" must be a list of 1 to 64 keys"},
      {"vireo/alpha/node/3/command", R"({"chat":"two\nlines"})", "\"chat\" must be one line"},
      {"vireo/alpha/node/3/command", R"({"chat":""})", "\"chat\" must be one line"},
      {"vireo/alpha/node/3/command", "{\"chat\":\"" + std::string(241, 'x') + "\"}", "\"chat\" must be one line"},
      {"vireo/alpha/node/3/command", "{\"chat\":\"" + std::string(5000, 'x') + "\"}", "larger than 4096 bytes"},
      {"vireo/alpha/node/03/command", R"({"keys":["a"]})", "not a topic of a hub's node"},
      {"vireo/alpha/node/256/command", R"({"keys":["a"]})", "not a topic of a hub's node"},
  };
  for (const Case& c : cases) stranger.Publish(c.topic, c.payload);
  // Another hub's commands are its own business.
  stranger.Publish("vireo/beta/node/3/command", R"({"keys":["a"]})");
  // The last, a good one, comes after all the others.
  stranger.Publish("vireo/alpha/node/3/command", R"({"keys":["z"]})");
  ASSERT_TRUE(WaitUntil([&] { return !alpha.Calls().empty(); })) << log.All();
  ASSERT_EQ(alpha.Calls().size(), 1u);
  EXPECT_EQ(alpha.Calls()[0].ch, 'z');
  for (const Case& c : cases) EXPECT_GE(log.Count(c.why), 1u) << c.why << "\n" << log.All();
  EXPECT_EQ(log.Count("refused the message on "), std::size(cases)) << log.All();
}

TEST_F(Mqtt, WhatOtherHubsPublishIsChecked) {
  FakeHub beta;
  Log log;
  auto b = Bridge(beta, "beta", log);
  Client stranger(broker_->Port());
  const std::string good = R"({"caller":"Bo","state":"waiting","program":"pager2"})";
  struct Case {
    const char* topic;
    std::string payload;
    const char* why;
  } cases[] = {
      {"vireo/gamma/node/1/state", "{", "not JSON"},
      {"vireo/gamma/node/2/state", R"({"caller":"Bo\u001b[2J"})", "\"caller\" is not a text"},
      {"vireo/gamma/node/3/state", R"({"state":"exploded"})", "\"state\" is not a state"},
      {"vireo/gamma/node/4/state", "[" + std::string(5000, ' ') + "]", "larger than 4096 bytes"},
      {"vireo/gamma/node/0/state", good, "not a topic of a hub's node"},
      {"vireo/gam ma/node/5/state", good, "not a topic of a hub"},
      {"vireo/gamma/node/6/event", R"({"kind":"paging"})", "the event has no \"state\""},
      {"vireo/gamma/status", "maybe", "neither \"online\" nor \"offline\""},
  };
  for (const Case& c : cases) stranger.Publish(c.topic, c.payload);
  stranger.Publish("vireo/gamma/node/7/state", good);
  ASSERT_TRUE(WaitUntil([&] { return beta.Remotes().count("gamma/7") > 0; })) << log.All();
  EXPECT_EQ(beta.Remotes().size(), 1u);
  EXPECT_EQ(beta.Remotes()["gamma/7"].program, "pager2");
  EXPECT_TRUE(beta.RemoteEvents().empty());
  for (const Case& c : cases) EXPECT_GE(log.Count(c.why), 1u) << c.why << "\n" << log.All();
}

TEST_F(Mqtt, AHubKeepsOnlySoManyOtherNodes) {
  FakeHub beta;
  Log log;
  vnode::hub::MqttConfig config = Config("beta");
  config.maxRemoteNodes = 2;
  auto b = Bridge(beta, config, log);
  Client stranger(broker_->Port());
  for (int n = 1; n <= 4; ++n) stranger.Publish("vireo/gamma/node/" + std::to_string(n) + "/state", "{}");
  stranger.Publish("vireo/gamma/node/1/state", R"({"caller":"Cy"})");  // a known one still changes
  ASSERT_TRUE(WaitUntil([&] { return log.Count("at most 2 other hubs' nodes") == 2; })) << log.All();
  ASSERT_TRUE(WaitUntil([&] { return beta.Remotes()["gamma/1"].caller == "Cy"; }));
  EXPECT_EQ(beta.Remotes().size(), 2u);
}

TEST_F(Mqtt, AHubThatStopsTakesItsNodesAlong) {
  FakeHub alpha, beta;
  Log alphaLog, betaLog;
  auto a = Bridge(alpha, "alpha", alphaLog);
  auto b = Bridge(beta, "beta", betaLog);
  for (int n : {1, 2}) alpha.Emit(EventOf(Event::Kind::kDoorStarted, LocalNode(n, Node::State::kWaiting, "alpha")));
  ASSERT_TRUE(WaitUntil([&] { return beta.Remotes().size() == 2; }));
  a.reset();
  EXPECT_EQ(alpha.ListenerCount(), 0u);
  ASSERT_TRUE(WaitUntil([&] { return beta.Remotes().empty(); }));
  EXPECT_FALSE(Retained("vireo/alpha/node/1/state"));
  EXPECT_FALSE(Retained("vireo/alpha/node/2/state"));
  EXPECT_EQ(Retained("vireo/alpha/status"), "offline");
  // Keys for a node that is gone go nowhere.
  EXPECT_FALSE(beta.TypeAtRemote("alpha/1", 'a', 30));
}

TEST_F(Mqtt, AHubThatDiesIsMarkedOfflineAndItsLeftoversCleared) {
  // A hub killed outright: the broker sends its last will, and the
  // retained state it could not clear stays behind.
  test_support::ProcessOptions o;
  o.argv = {HUB_NOTIFY_PEER, std::to_string(broker_->Port()), "alpha", "5"};
  o.env = test_support::ProgramEnvironment({});
  o.in = test_support::Stream::Null();
  o.out = test_support::Stream::Collect();
  o.err = test_support::Stream::Collect();
  {
    test_support::Process peer(o);
    ASSERT_TRUE(peer.WaitOutput("up\n")) << peer.Output();
    ASSERT_TRUE(WaitUntil([&] { return Retained("vireo/alpha/node/5/state").has_value(); }));
    EXPECT_EQ(Retained("vireo/alpha/status"), "online");
    peer.Kill();
  }
  ASSERT_TRUE(WaitUntil([&] { return Retained("vireo/alpha/status") == "offline"; }));
  EXPECT_TRUE(Retained("vireo/alpha/node/5/state").has_value());

  // Another hub does not show the dead hub's door.
  FakeHub beta;
  Log betaLog;
  auto b = Bridge(beta, "beta", betaLog);
  Client marker(broker_->Port());
  marker.Subscribe("test/done");
  EXPECT_TRUE(WaitUntil([&] {
    marker.Publish("test/done", "x");  // beta's subscriptions have delivered what is retained by now
    return marker.Last("test/done").has_value();
  }));
  EXPECT_TRUE(beta.Remotes().empty());

  // The hub comes back without that door: what the broker kept of it goes.
  FakeHub alpha;
  Log alphaLog;
  auto a = Bridge(alpha, "alpha", alphaLog);
  ASSERT_TRUE(WaitUntil([&] { return !Retained("vireo/alpha/node/5/state").has_value(); }));
  EXPECT_EQ(Retained("vireo/alpha/status"), "online");
}

TEST_F(Mqtt, ABrokerThatGoesAwayIsReconnectedTo) {
  FakeHub alpha;
  Log log;
  const int port = broker_->Port();
  auto a = Bridge(alpha, "alpha", log);
  alpha.Emit(EventOf(Event::Kind::kDoorStarted, LocalNode(2, Node::State::kWaiting, "alpha")));
  ASSERT_TRUE(WaitUntil([&] { return Retained("vireo/alpha/node/2/state").has_value(); }));
  broker_.reset();
  ASSERT_TRUE(WaitUntil([&] { return !a->Connected(); }));
  ASSERT_TRUE(WaitUntil([&] { return log.Count("lost the broker") == 1; })) << log.All();
  // What happens meanwhile is in the state the reconnect republishes.
  alpha.Emit(EventOf(Event::Kind::kPaging, LocalNode(2, Node::State::kPaging, "alpha")));
  broker_ = std::make_unique<Broker>("", port);  // a new broker without persistence: it knows nothing
  ASSERT_TRUE(broker_->Up()) << broker_->Log();
  ASSERT_TRUE(WaitUntil([&] { return a->Connected(); })) << log.All();
  EXPECT_EQ(log.Count("connected again to"), 1u) << log.All();
  ASSERT_TRUE(WaitUntil([&] {
    std::optional<std::string> state = Retained("vireo/alpha/node/2/state");
    return state && json::parse(*state)["state"] == "paging";
  }));
  EXPECT_EQ(Retained("vireo/alpha/status"), "online");
  // Commands work again.
  Client app(broker_->Port());
  app.Publish("vireo/alpha/node/2/command", R"({"answer":true})");
  ASSERT_TRUE(WaitUntil([&] { return alpha.Calls().size() == 1; }));
}

TEST_F(Mqtt, ABrokerThatIsNotThereYetIsWaitedFor) {
  FakeHub alpha;
  Log log;
  const int port = hub_test::FreePort();
  std::string why;
  auto a = MqttBridge::Start(alpha, Config("alpha", port), log.Fn(), why);
  ASSERT_TRUE(a) << why;
  ASSERT_TRUE(WaitUntil([&] { return log.Count("the broker at mqtt://127.0.0.1:" + std::to_string(port)) >= 1; }))
      << log.All();
  EXPECT_FALSE(a->Connected());
  Broker late("", port);
  ASSERT_TRUE(late.Up()) << late.Log();
  ASSERT_TRUE(WaitUntil([&] { return a->Connected(); })) << log.All();
  // One line for the trouble, however long it lasted, and one for its end.
  EXPECT_EQ(log.Count("trying again"), 1u) << log.All();
}

// A CA of the test's own and a broker certificate it signed, for the name
// localhost only; in dir. False when openssl could not make them.
bool MakeCertificates(const std::string& dir) {
  const std::string d = "'" + dir + "'";
  const std::string cmd =
      "cd " + d +
      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
      " -days 2 -subj /CN=VireoTestCA"
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
      " -subj /CN=localhost"
      " && printf 'subjectAltName=DNS:localhost\\n' > san.ext"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
      " -extfile san.ext && chmod 644 ca.pem server.pem server.key";
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(Mqtt, ATlsBrokerIsTrustedOnlyWithItsCaAndItsName) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl to make certificates";
  const std::string dir = test_support::MakeTempDir("vireo-tls");
  ::chmod(dir.c_str(), 0755);  // the broker reads its files as its own user
  ASSERT_TRUE(MakeCertificates(dir));
  const int tlsPort = hub_test::FreePort();
  Broker tls("listener " + std::to_string(tlsPort) + " 127.0.0.1\ncafile " + dir + "/ca.pem\ncertfile " + dir +
             "/server.pem\nkeyfile " + dir + "/server.key\n");
  ASSERT_TRUE(tls.Up()) << tls.Log();
  std::string why;
  auto url = [&](const std::string& host) {
    return *vnode::hub::ParseMqttUrl("mqtts://" + host + ":" + std::to_string(tlsPort), why);
  };

  // With its CA and its name: connected, and the door's state is there.
  FakeHub alpha;
  alpha.SetNode(LocalNode(1, Node::State::kWaiting, "alpha"));
  Log good;
  vnode::hub::MqttConfig config = Config("alpha", tls.Port());
  config.broker = url("localhost");
  config.caFile = dir + "/ca.pem";
  auto a = Bridge(alpha, config, good);
  ASSERT_TRUE(a);
  Client plain(tls.Port());
  plain.Subscribe("vireo/alpha/node/1/state");
  EXPECT_TRUE(WaitUntil([&] { return plain.Last("vireo/alpha/node/1/state").has_value(); }));

  // The system's CAs do not know the test's CA; and the certificate is not
  // for the name 127.0.0.1.
  struct Case {
    const char* what;
    std::string host;
    std::string ca;
  } cases[] = {{"an unknown CA", "localhost", ""}, {"another name", "127.0.0.1", dir + "/ca.pem"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHub beta;
    Log bad;
    vnode::hub::MqttConfig refused = Config("beta", tls.Port());
    refused.broker = url(c.host);
    refused.caFile = c.ca;
    auto b = MqttBridge::Start(beta, refused, bad.Fn(), why);
    ASSERT_TRUE(b) << why;
    ASSERT_TRUE(WaitUntil([&] { return bad.Count("trying again") >= 1; })) << bad.All();
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(bad.Count("connected to"), 0u) << bad.All();
    EXPECT_EQ(bad.Count("certificate verify failed"), 1u) << bad.All();
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
