// ntfy and the webhook against a local HTTP server: what they send, and
// how they behave when the server fails or hangs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/hub_notify/broker.h"
#include "tests/hub_notify/fake_hub.h"
#include "tests/hub_notify/http_stub.h"
#include "tests/hub_notify/test_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tools/vireo-node/hub/notify/http_notifiers.h"
#include "tools/vireo-node/hub/notify/notifiers.h"

namespace {

using namespace std::chrono_literals;
using hub_test::EventOf;
using hub_test::FakeHub;
using hub_test::HttpStub;
using hub_test::LocalNode;
using nlohmann::json;
using test_support::WaitUntil;
using vnode::hub::Event;
using vnode::hub::HttpNotifiers;
using vnode::hub::Node;

// Written to the file with a line end, expected in the header without it, and searched for in the
// log.
constexpr const char* kToken = "tk_7f3e0b9c2a";

// The log lines, as the sysop would read them.
using Log = hub_test::TestLog;

// Two pauses make three tries, with 10 ms and then 40 ms between them, so a test of a failing
// server is over quickly.
vnode::hub::PostPolicy Quick() {
  vnode::hub::PostPolicy p;
  p.connectTimeout = 2s;
  p.totalTimeout = 2s;
  p.retryPauses = {10ms, 40ms};
  return p;
}

// Each test holds its notifiers in a local variable, so they are gone before the hub, server and
// log they use.
class HttpNotify : public testing::Test {
 protected:
  std::unique_ptr<vnode::hub::Notifiers> Start(vnode::hub::NotifyOptions o) {
    std::string error;
    // Links that give an empty address for a node were not set by the test; they get the default
    // local address here.
    if (!o.links.ForId("1").size()) o.links = *vnode::hub::AnswerLinks::Make("", "127.0.0.1:8080", false, error);
    auto n = vnode::hub::StartNotifiers(hub_, o, log_.Fn(), error);
    EXPECT_TRUE(n) << error;
    return n;
  }
  std::string TokenFile() {
    // mkstemp replaces the six X's in place, so it needs the string's own buffer and t ends up as
    // the real path.
    std::string t = test_support::TempRoot() + "/vireo-token-XXXXXX";
    const int fd = ::mkstemp(t.data());
    (void)!::write(fd, kToken, std::strlen(kToken));
    (void)!::write(fd, "\n", 1);
    ::close(fd);
    tokenFile_ = t;
    return t;
  }
  void TearDown() override {
    // The path is empty when the test made no token file.
    if (!tokenFile_.empty()) ::unlink(tokenFile_.c_str());
  }
  FakeHub hub_;
  HttpStub stub_;
  Log log_;
  std::string tokenFile_;
};

TEST_F(HttpNotify, APageReachesNtfyInItsJsonPublishForm) {
  vnode::hub::NotifyOptions o;
  // The last part of the path is the topic. It is taken off the address posted to and goes into
  // the body instead.
  o.notifyUrl = stub_.Url("/vireo-pages");
  o.notifyTokenFile = TokenFile();
  o.http = Quick();
  auto notifiers = Start(o);
  hub_.Emit(EventOf(Event::Kind::kPaging, LocalNode(3, Node::State::kPaging)));
  ASSERT_TRUE(stub_.WaitForRequests(1));
  const hub_test::SeenRequest r = stub_.Requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/");  // the server's root; the topic is in the body
  EXPECT_EQ(r.Header("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(r.Header("content-type"), "application/json");
  const json body = json::parse(r.body);
  EXPECT_EQ(body["topic"], "vireo-pages");
  EXPECT_EQ(body["title"], "Page on node 3 of hubhost");
  EXPECT_EQ(body["message"], "Ann Öberg pages Sysop Sam: help with \"upload\" & more\n30 s to answer (pager1)");
  EXPECT_EQ(body["priority"], 5);
  EXPECT_EQ(body["click"], "http://127.0.0.1:8080/node/3");
  ASSERT_EQ(body["actions"].size(), 1u);
  EXPECT_EQ(body["actions"][0]["action"], "view");
  EXPECT_EQ(body["actions"][0]["label"], "Answer");
  EXPECT_EQ(body["actions"][0]["url"], "http://127.0.0.1:8080/node/3");
  // The server has the request before the notifier has read the reply, so the count has to be
  // waited for.
  EXPECT_TRUE(WaitUntil([&] { return notifiers->Http()->Ntfy()->Tally().delivered == 1; }));
}

// Four events that must send nothing come before the one page that must. A request for any of them
// would show as a wrong first body or as a second request.
TEST_F(HttpNotify, OnlyAPageOfThisMachineNotifies) {
  vnode::hub::NotifyOptions o;
  o.notifyUrl = stub_.Url("/sub/path/topic_1");
  std::string why;
  o.links = *vnode::hub::AnswerLinks::Make("https://bbs.example.org/hub", "127.0.0.1:8080", false, why);
  o.http = Quick();
  auto notifiers = Start(o);
  Node n = LocalNode(5, Node::State::kPaging);
  hub_.Emit(EventOf(Event::Kind::kDoorStarted, LocalNode(5)));
  hub_.Emit(EventOf(Event::Kind::kInfoChanged, LocalNode(5)));
  // Still a paging event, from a node that differs only in its id and the remote flag.
  Node remote = n;
  remote.id = "other/5";
  remote.remote = true;
  hub_.Emit(EventOf(Event::Kind::kPaging, remote));
  // The node still says paging here, so it is the event's kind that decides and not the node's
  // state.
  hub_.Emit(EventOf(Event::Kind::kAnswered, n, "web"));
  hub_.Emit(EventOf(Event::Kind::kPaging, n));
  ASSERT_TRUE(stub_.WaitForRequests(1));
  ASSERT_TRUE(WaitUntil([&] { return notifiers->Http()->Ntfy()->Tally().delivered == 1; }));
  ASSERT_EQ(stub_.Requests().size(), 1u);
  const hub_test::SeenRequest r = stub_.Requests()[0];
  // With a deeper address only the last part is cut off, and the rest stays as the target.
  EXPECT_EQ(r.target, "/sub/path/");
  EXPECT_EQ(r.Header("authorization"), "");
  const json body = json::parse(r.body);
  EXPECT_EQ(body["topic"], "topic_1");
  EXPECT_EQ(body["click"], "https://bbs.example.org/hub/node/5");
}

TEST_F(HttpNotify, TheWebhookGetsEveryEventAsJson) {
  vnode::hub::NotifyOptions o;
  // The webhook's address is used whole, query included; nothing is split off as with ntfy.
  o.webhookUrl = stub_.Url("/hooks/vireo?key=abc");
  o.http = Quick();
  auto notifiers = Start(o);
  const Node paging = LocalNode(2, Node::State::kPaging);
  Node answered = paging;
  answered.state = Node::State::kAnswered;
  Node ended = answered;
  ended.state = Node::State::kEnded;
  ended.exitCode = 0;
  hub_.Emit(EventOf(Event::Kind::kDoorStarted, LocalNode(2)));
  hub_.Emit(EventOf(Event::Kind::kPaging, paging));
  hub_.Emit(EventOf(Event::Kind::kAnswered, answered, "mqtt"));
  hub_.Emit(EventOf(Event::Kind::kDoorEnded, ended));
  ASSERT_TRUE(stub_.WaitForRequests(4));
  const std::vector<hub_test::SeenRequest> seen = stub_.Requests();
  const char* kinds[] = {"started", "paging", "answered", "ended"};
  // Requests are compared by position, so this also holds the webhook to the order in which the
  // events were emitted.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kinds[i]);
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].target, "/hooks/vireo?key=abc");
    EXPECT_EQ(seen[i].Header("content-type"), "application/json");
    const json body = json::parse(seen[i].body);
    EXPECT_EQ(body["kind"], kinds[i]);
    EXPECT_EQ(body["node"], 2);
    EXPECT_EQ(body["caller"], "Ann Öberg");
    EXPECT_EQ(body["answer_url"], "http://127.0.0.1:8080/node/2");
    for (const char* field : {"operator", "reason", "seconds", "from", "time", "host"})
      EXPECT_TRUE(body.contains(field)) << field;
  }
  EXPECT_EQ(json::parse(seen[1].body)["reason"], "help with \"upload\" & more");
  EXPECT_EQ(json::parse(seen[2].body)["from"], "mqtt");
  // The exit code travels inside the nested state, not beside the kind.
  EXPECT_EQ(json::parse(seen[3].body)["state"]["exit_code"], 0);
}

TEST_F(HttpNotify, AFailingServerIsTriedThriceThenGivenUp) {
  // A thousand failures outlast the tries, so the 200 is never reached.
  stub_.Answer(200, 1000, 503);
  vnode::hub::NotifyOptions o;
  o.notifyUrl = stub_.Url("/pages");
  o.notifyTokenFile = TokenFile();
  o.http = Quick();
  auto notifiers = Start(o);
  hub_.Emit(EventOf(Event::Kind::kPaging, LocalNode(3, Node::State::kPaging)));
  ASSERT_TRUE(WaitUntil([&] { return notifiers->Http()->Ntfy()->Tally().failed == 1; }));
  // One message, three requests: the first try and one after each of the two pauses.
  EXPECT_EQ(stub_.Requests().size(), 3u);
  // The pause named is the first of Quick()'s, and the address is the server's alone, without the
  // path.
  EXPECT_TRUE(log_.Has("notify: POST to " + stub_.Url("") + " answered HTTP 503 (try 1 of 3); again in 10 ms"))
      << log_.All();
  EXPECT_TRUE(log_.Has("answered HTTP 503; given up after 3 tries")) << log_.All();
  // Neither the token nor the topic is in the log.
  EXPECT_FALSE(log_.Has(kToken)) << log_.All();
  // The path is the topic's name, and on an open ntfy server knowing that name is enough to read
  // the pages.
  EXPECT_FALSE(log_.Has("/pages")) << log_.All();
}

TEST_F(HttpNotify, AServerThatRecoversGetsTheMessage) {
  // Two answers of 502, then 200: the third and last try gets through.
  stub_.Answer(200, 2, 502);
  vnode::hub::NotifyOptions o;
  o.webhookUrl = stub_.Url("/hook");
  o.http = Quick();
  auto notifiers = Start(o);
  hub_.Emit(EventOf(Event::Kind::kPaging, LocalNode(1, Node::State::kPaging)));
  ASSERT_TRUE(WaitUntil([&] { return notifiers->Http()->Webhook()->Tally().delivered == 1; }));
  EXPECT_EQ(stub_.Requests().size(), 3u);
  // failed counts messages given up, not tries, so the two 502 answers leave it at 0.
  EXPECT_EQ(notifiers->Http()->Webhook()->Tally().failed, 0u);
}

TEST_F(HttpNotify, ARefusalIsNotTriedAgain) {
  // A 403 is about the request itself, and sending the same one again would bring the same answer.
  // A 503 or 502 may pass, so those are retried.
  stub_.Answer(403);
  vnode::hub::NotifyOptions o;
  o.notifyUrl = stub_.Url("/pages");
  o.http = Quick();
  auto notifiers = Start(o);
  hub_.Emit(EventOf(Event::Kind::kPaging, LocalNode(3, Node::State::kPaging)));
  ASSERT_TRUE(WaitUntil([&] { return notifiers->Http()->Ntfy()->Tally().failed == 1; }));
  EXPECT_EQ(stub_.Requests().size(), 1u);
  EXPECT_TRUE(log_.Has("answered HTTP 403; not tried again")) << log_.All();
}

TEST_F(HttpNotify, AnUnreachableServerIsLoggedNeverFatal) {
  vnode::hub::NotifyOptions o;
  // Nobody listens on this port, so each try is refused at once instead of running into the
  // timeout.
  o.webhookUrl = "http://127.0.0.1:" + std::to_string(hub_test::FreePort()) + "/hook";
  o.http = Quick();
  auto notifiers = Start(o);
  hub_.Emit(EventOf(Event::Kind::kPaging, LocalNode(3, Node::State::kPaging)));
  ASSERT_TRUE(WaitUntil([&] { return notifiers->Http()->Webhook()->Tally().failed == 1; }));
  // tries counts attempts: 3 here, for the one failed message.
  EXPECT_EQ(notifiers->Http()->Webhook()->Tally().tries, 3u);
  EXPECT_TRUE(log_.Has("webhook: POST to http://127.0.0.1:")) << log_.All();
  EXPECT_TRUE(log_.Has("given up after 3 tries")) << log_.All();
}

TEST_F(HttpNotify, AHangingServerIsTimedOutAndTheHubGoesOn) {
  stub_.Hang(true);
  vnode::hub::NotifyOptions o;
  o.notifyUrl = stub_.Url("/pages");
  o.http = Quick();
  // The limit holds for each try. A message takes about 3 x 300 ms plus pauses of 10 and 40 ms,
  // near 950 ms, which leaves time for the check below to still find no failure.
  o.http.totalTimeout = 300ms;
  auto notifiers = Start(o);
  hub_.Emit(EventOf(Event::Kind::kPaging, LocalNode(3, Node::State::kPaging)));
  ASSERT_TRUE(stub_.WaitForRequests(1));
  // The hub's thread is back while the server still holds the request.
  EXPECT_EQ(notifiers->Http()->Ntfy()->Tally().failed, 0u);
  // Queued behind the page that hangs; it has to get its own three tries once that one is given
  // up.
  hub_.Emit(EventOf(Event::Kind::kPaging, LocalNode(4, Node::State::kPaging)));
  ASSERT_TRUE(WaitUntil([&] { return notifiers->Http()->Ntfy()->Tally().failed == 2; }));
  // Two messages with three tries each: a timeout is retried like a 503.
  EXPECT_EQ(stub_.Requests().size(), 6u);
  EXPECT_TRUE(log_.Has("timed out")) << log_.All();
}

TEST_F(HttpNotify, StoppingCutsOffATransferInFlight) {
  stub_.Hang(true);
  vnode::hub::NotifyOptions o;
  o.webhookUrl = stub_.Url("/hook");
  o.http.totalTimeout = std::chrono::hours(1);  // only the stop ends it
  auto notifiers = Start(o);
  hub_.Emit(EventOf(Event::Kind::kPaging, LocalNode(3, Node::State::kPaging)));
  // Without this wait the stop could come before the transfer had begun, and the test would show
  // nothing.
  ASSERT_TRUE(stub_.WaitForRequests(1));
  notifiers.reset();  // returns (within the abort callback's second), the hub not held
  // The notifiers have taken themselves off the hub, so a later event would not reach a destroyed
  // listener.
  EXPECT_EQ(hub_.ListenerCount(), 0u);
}

// Node 1's page is in flight and holds no place in the queue. Nodes 2 to 10 make nine more, four
// of them fit, and five are dropped.
TEST_F(HttpNotify, TheQueueIsBoundedAndADeadServerCostsNoMemory) {
  stub_.Hang(true);
  vnode::hub::NotifyOptions o;
  o.webhookUrl = stub_.Url("/hook");
  o.http.totalTimeout = std::chrono::hours(1);
  o.http.queueLimit = 4;
  auto notifiers = Start(o);
  hub_.Emit(EventOf(Event::Kind::kPaging, LocalNode(1, Node::State::kPaging)));
  // The count below is exact only because the first message has left the queue by now.
  ASSERT_TRUE(stub_.WaitForRequests(1));  // one in flight, then the queue fills
  for (int i = 2; i <= 10; ++i) hub_.Emit(EventOf(Event::Kind::kPaging, LocalNode(i, Node::State::kPaging)));
  EXPECT_EQ(notifiers->Http()->Webhook()->Tally().dropped, 5u);
  EXPECT_TRUE(log_.Has("webhook: 4 messages wait for http://127.0.0.1:")) << log_.All();
}

// The start is in flight, the hundred infos share one waiting place and the page takes a second,
// which fits the limit of 3. Were each info kept, 101 messages would compete for three places and
// 98 would be dropped.
TEST_F(HttpNotify, ANodesInfoWaitingIsReplacedByItsNewerInfo) {
  stub_.Hang(true);
  vnode::hub::NotifyOptions o;
  o.webhookUrl = stub_.Url("/hook");
  o.http.totalTimeout = std::chrono::hours(1);
  o.http.queueLimit = 3;
  auto notifiers = Start(o);
  hub_.Emit(EventOf(Event::Kind::kDoorStarted, LocalNode(1)));
  ASSERT_TRUE(stub_.WaitForRequests(1));
  for (int left = 100; left > 0; --left) {
    Node n = LocalNode(1);
    // The time left differs in each round, so no info is a mere repeat of the one before.
    n.timeLeft = left;
    hub_.Emit(EventOf(Event::Kind::kInfoChanged, n));
  }
  // The page comes last, when a queue full of old infos would have had no room for it.
  hub_.Emit(EventOf(Event::Kind::kPaging, LocalNode(1, Node::State::kPaging)));
  EXPECT_EQ(notifiers->Http()->Webhook()->Tally().dropped, 0u);
}

}  // namespace
