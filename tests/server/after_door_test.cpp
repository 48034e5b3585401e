// What the door server does once a door has ended: the chat with the sysop
// when the hub says the page was answered, even when the hub says so only
// after the door's end has been seen; the session's end otherwise. Doors
// and chats here are small shell commands on the caller's line, the hub a
// stand-in whose news the test gives.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tools/vireo-node/server/door_server.h"

namespace vnode::server {
namespace {

using test_support::WaitUntil;

// A hub that only keeps its listeners, for the test to tell them news.
class NewsHub final : public hub::Hub {
 public:
  std::vector<hub::Node> Nodes() const override { return {}; }
  std::optional<hub::Node> NodeById(const std::string&) const override { return std::nullopt; }
  void AddListener(hub::Listener* l) override {
    std::lock_guard<std::mutex> g(m_);
    listener_ = l;
  }
  void RemoveListener(hub::Listener*) override {
    std::lock_guard<std::mutex> g(m_);
    listener_ = nullptr;
  }
  void WatchScreen(const std::string&, bool) override {}
  std::optional<hub::Screen> ScreenOf(const std::string&) const override { return std::nullopt; }
  bool SendKey(const std::string&, uint8_t, uint8_t, hub::Source) override { return false; }
  bool Answer(const std::string&, hub::Source) override { return false; }
  bool SendChatLine(const std::string&, const std::string&, hub::Source) override { return false; }
  std::vector<hub::PageRecord> Pages() const override { return {}; }
  void MarkPagesSeen() override {}
  void UpsertRemote(const hub::Node&) override {}
  void RemoteEvent(const hub::Event&) override {}
  void RemoveRemote(const std::string&) override {}
  void SetRemoteKeySink(RemoteKeySink) override {}

  void Tell(hub::Event::Kind kind, int node, const std::string& address) {
    hub::Event e;
    e.kind = kind;
    e.node.id = std::to_string(node);
    e.node.number = node;
    e.node.address = address;
    std::lock_guard<std::mutex> g(m_);
    if (listener_) listener_->OnEvent(e);
  }

 private:
  std::mutex m_;
  hub::Listener* listener_ = nullptr;
};

// The door says "door" and ends; the chat says "chat" and ends as the
// sysop's Alt-X ends it. The door's record says the caller paged.
class ShellKeeper final : public NodeKeeper {
 public:
  std::optional<std::string> Prepare(int, const Caller&, const std::string&, DoorStart& start) override {
    start.argv = {"/bin/sh", "-c", "printf door >&3"};
    return std::nullopt;
  }
  bool Paged(int) override {
    pagedAsked = true;  // the door's end has been seen
    return true;
  }
  std::optional<std::string> PrepareChat(int, const Caller&, const std::string& line, DoorStart& start) override {
    chatLine = line;
    start.argv = {"/bin/sh", "-c", "printf chat >&3"};
    return std::nullopt;
  }
  std::atomic<bool> pagedAsked{false};
  std::string chatLine;
};

std::string TempDir() { return test_support::MakeTempDir("after-door-test"); }

// A caller of the test's own that says nothing to the telnet handshake
// (which then gives up on its questions) and reads until the server closes.
class SilentCaller {
 public:
  explicit SilentCaller(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    struct sockaddr_in me {};
    socklen_t len = sizeof me;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&me), &len);
    address_ = "127.0.0.1:" + std::to_string(ntohs(me.sin_port));
  }
  ~SilentCaller() { ::close(fd_); }
  const std::string& Address() const { return address_; }
  // Everything the server sent, once it has closed the connection.
  std::string ReadToEnd() {
    struct timeval limit = {20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
  }

 private:
  int fd_;
  std::string address_;
};

struct Case {
  const char* name;
  bool answered;  // the hub's late word: the page was answered, then the door ended
  const char* heard;
  const char* chatEndedBy;  // "" when no chat follows
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AfterTheDoor : public ::testing::TestWithParam<Case> {};

TEST_P(AfterTheDoor, TheHubsWordAfterTheDoorsEndDecidesWhetherTheChatFollows) {
  const Case& k = GetParam();
  NewsHub hub;
  ShellKeeper keeper;
  const std::string sessions = TempDir() + "/sessions.jsonl";
  DoorServerSettings s;
  s.listen = {{LineKind::kTelnet, "127.0.0.1", 0}};
  s.nodes = {1};
  s.doors = {"door"};
  s.sessionsFile = sessions;
  s.keeper = &keeper;
  s.hub = &hub;
  std::mutex logM;
  std::string log;
  s.log = [&](const std::string& line) {
    std::lock_guard<std::mutex> g(logM);
    log += line + "\n";
  };
  std::string error;
  auto server = DoorServer::Start(std::move(s), error);
  ASSERT_TRUE(server) << error;
  const std::string listening = server->Listening().at(0);
  SilentCaller caller(std::stoi(listening.substr(listening.rfind(':') + 1)));

  // The hub hears the page's outcome only after the server saw the door end.
  ASSERT_TRUE(WaitUntil([&] { return keeper.pagedAsked.load(); }));
  if (k.answered) hub.Tell(hub::Event::Kind::kAnswered, 1, caller.Address());
  hub.Tell(hub::Event::Kind::kDoorEnded, 1, caller.Address());

  const std::string got = caller.ReadToEnd();
  EXPECT_NE(got.find("door"), std::string::npos) << got;
  EXPECT_EQ(got.find("chat") != std::string::npos, *k.chatEndedBy != 0) << got;
  std::string line;
  ASSERT_TRUE(WaitUntil([&] {
    std::ifstream in(sessions);
    return static_cast<bool>(std::getline(in, line));
  }));
  const auto j = nlohmann::json::parse(line);
  EXPECT_EQ(j["answered"], k.answered) << line;
  EXPECT_EQ(j["paged"], true) << line;
  if (*k.chatEndedBy) {
    EXPECT_EQ(j["chat_ended_by"], k.chatEndedBy) << line;
    EXPECT_EQ(keeper.chatLine.rfind("fd:3,telnet=", 0), 0u) << "the door's own line setting: " << keeper.chatLine;
  } else {
    EXPECT_FALSE(j.contains("chat_end")) << line;
  }
  std::lock_guard<std::mutex> g(logM);
  EXPECT_NE(log.find(k.heard), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, AfterTheDoor,
                         ::testing::Values(Case{"Answered", true, "node 1 freed: the sysop ended the chat", "sysop"},
                                           Case{"NotAnswered", false, "node 1 freed: the door ended with exit code 0",
                                                ""}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vnode::server
