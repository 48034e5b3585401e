// The chat with the sysop that the door server holds after a page the
// sysop answered: the caller's client (telnet, ssh) on a terminal of its
// own, the sysop at a hub of the test's own (as the web console's node view
// answers and types) and at a viewer of the chat's published console.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "tests/server/callers/callers.h"
#include "tests/support/console_viewer.h"
#include "tools/vireo-node/hub/local_hub.h"

namespace callers {
namespace {

using vnode::hub::Source;

constexpr uint8_t kAltXScan = 45;
// The first row of the chat's screen, and the rows the sysop's and the
// caller's typing go on.
const std::string kSysopRule = "\u2500\u2500 Sysop \u2500";
constexpr int kSysopRow = 2, kCallerRow = 13;

// A sysop's hub following the BBS directory, as serve's own does.
std::unique_ptr<vnode::hub::Hub> SysopHub(const Served& served) {
  vnode::hub::HubSettings hs;
  hs.directories = {served.Bbs()};
  hs.log = [](const std::string&) {};
  std::string error;
  auto hub = vnode::hub::StartHub(hs, error);
  EXPECT_TRUE(hub) << error;
  return hub;
}

// The caller pages the first operator; the hub hears the page.
void Page(Client& c, vnode::hub::Hub& hub) {
  ASSERT_TRUE(c.WaitMenu()) << c.Screen().Text();
  c.Type("1");
  ASSERT_TRUE(c.WaitText("Password")) << c.Screen().Text();
  c.Type("vireo\r");
  ASSERT_TRUE(c.WaitText("Reason")) << c.Screen().Text();
  c.Type("a question\r");
  ASSERT_TRUE(WaitUntil([&] {
    const auto node = hub.NodeById("1");
    return node && node->state == vnode::hub::Node::State::kPaging;
  })) << c.Screen().Text();
}

// The chat's console, once the door's has gone and the chat's is there.
std::unique_ptr<test_support::ConsoleViewer> ChatConsole(const Served& served) {
  std::unique_ptr<test_support::ConsoleViewer> v;
  WaitUntil([&] {
    v = std::make_unique<test_support::ConsoleViewer>(served.Bbs() + "/console-1.sock");
    return v->Connected() && v->WaitScreen(1s) && v->Screen().find("Alt-X ends the chat") != std::string::npos;
  });
  return v;
}

// The chat's first row, in whichever character set the chat's own look
// at the terminal settled on.
bool ChatOnScreen(Client& c) {
  return c.WaitScreen([](const e2e::AnsiTerminal& t) {
    const std::string row = t.Row(1);
    return row.rfind(kSysopRule, 0) == 0 || row.find(" Sysop ") != std::string::npos;
  });
}

bool RowShows(Client& c, int row, const std::string& text) {
  return c.WaitScreen([&](const e2e::AnsiTerminal& t) { return t.Row(row) == text; });
}

void TypeAsSysop(vnode::hub::Hub& hub, const std::string& text) {
  for (char k : text) ASSERT_TRUE(hub.SendKey("1", static_cast<uint8_t>(k), 0, Source::kWeb));
}

// The tile of node 1 while the chat lasts: the chat, on the caller's line.
void ExpectChatTile(vnode::hub::Hub& hub, const std::string& line) {
  std::optional<vnode::hub::Node> node;
  EXPECT_TRUE(WaitUntil([&] {
    node = hub.NodeById("1");
    return node && node->state == vnode::hub::Node::State::kChat && node->line == line;
  })) << (node ? vnode::hub::StateText(*node) + " " + node->line : "no node 1");
  if (!node) return;
  EXPECT_EQ(node->address.rfind("127.0.0.1:", 0), 0u) << node->address;
  EXPECT_TRUE(node->bbsIsUs);
  EXPECT_EQ(node->program, "vireo-node");
}

// Answered from the hub, the caller's door ends and the chat holds the
// line as the door had it: both sides' typing reaches the other, with line
// editing, the node stays taken and the hub's tile says "Chat" until the
// sysop's Alt-X ends it; then the caller is let go and the session log
// tells the chat.
class ChatByLine : public ::testing::TestWithParam<const char*> {};

TEST_P(ChatByLine, TheCallerChatsWithTheSysopWhoAnsweredUntilTheSysopEndsIt) {
  const std::string kind = GetParam();
  Served::Options o;
  o.nodes = "1-1";
  Served served(o);
  auto hub = SysopHub(served);
  ASSERT_TRUE(hub);
  const int port = served.Port(kind);
  Client c(kind == "telnet" ? Client::Telnet(port) : Client::Rlogin(port, "pager1"));
  Page(c, *hub);
  ASSERT_TRUE(hub->Answer("1", Source::kWeb));

  ASSERT_TRUE(ChatOnScreen(c)) << c.Screen().Text() << served.Log();
  EXPECT_EQ(c.Screen().Text().find("No response!!!"), std::string::npos);
  ExpectChatTile(*hub, kind);
  auto sysop = ChatConsole(served);
  ASSERT_TRUE(sysop && sysop->Connected()) << served.Log();

  TypeAsSysop(*hub,
              "hi callr\x08"
              "er");
  EXPECT_TRUE(RowShows(c, kSysopRow, "hi caller")) << c.Screen().Text();
  c.Type("my modemm\x7f is");
  EXPECT_TRUE(sysop->Shows("my modem is")) << sysop->Screen();
  EXPECT_TRUE(RowShows(c, kCallerRow, "my modem is")) << "the caller's own typing is echoed: " << c.Screen().Text();
  // The node is still the caller's: the next one hears it is busy.
  EXPECT_EQ(ReceiveUntilClosed(served.Port("telnet")), "All nodes are busy, please call again.\r\n");
  EXPECT_TRUE(served.Sessions().empty()) << "the session is not over";

  ASSERT_TRUE(hub->SendKey("1", 0, kAltXScan, Source::kWeb));
  EXPECT_NE(c.Wait(), -1) << "the caller is let go: " << c.Screen().Text();
  ASSERT_TRUE(served.WaitSessions(1)) << served.Log();
  const auto s = served.Sessions()[0];
  EXPECT_EQ(s["paged"], true) << s;
  EXPECT_EQ(s["answered"], true) << s;
  EXPECT_EQ(s["exit"], 0) << "the door's own exit: " << s;
  EXPECT_EQ(s["chat_ended_by"], "sysop") << s;
  EXPECT_LE(s["end"].get<std::string>(), s["chat_end"].get<std::string>()) << s;
  EXPECT_TRUE(served.WaitLog("node 1 freed: the sysop ended the chat")) << served.Log();
  EXPECT_EQ(s["line"], kind) << s;
  Client next(Client::Telnet(served.Port("telnet")));
  EXPECT_TRUE(next.WaitMenu()) << "the node is free again: " << next.Screen().Text();
}

INSTANTIATE_TEST_SUITE_P(Lines, ChatByLine, ::testing::Values("telnet", "rlogin"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// A caller who hangs up during the chat ends it and frees the node.
TEST(ServedChat, ACallerWhoHangsUpDuringTheChatFreesTheNode) {
  Served::Options o;
  o.nodes = "1-1";
  Served served(o);
  auto hub = SysopHub(served);
  ASSERT_TRUE(hub);
  Client c(Client::Telnet(served.Port("telnet")));
  Page(c, *hub);
  ASSERT_TRUE(hub->Answer("1", Source::kWeb));
  ASSERT_TRUE(ChatOnScreen(c)) << c.Screen().Text() << served.Log();

  c.HangUp();
  ASSERT_TRUE(served.WaitSessions(1)) << served.Log();
  EXPECT_EQ(served.Sessions()[0]["chat_ended_by"], "caller") << served.Sessions()[0];
  EXPECT_TRUE(WaitUntil([&] { return !hub->NodeById("1"); })) << "the chat's console is gone";
  Client next(Client::Telnet(served.Port("telnet")));
  EXPECT_TRUE(next.WaitMenu()) << next.Screen().Text() << served.Log();
}

// Over SSH the chat runs on the caller's bridge, after the door's last
// byte; the tile says the line; the client hears the session end.
TEST(ServedChat, AnSshCallerChatsThroughTheBridge) {
  Served served;
  auto hub = SysopHub(served);
  ASSERT_TRUE(hub);
  Client c(Client::Ssh(served.Port("ssh"), "rowan"));
  Page(c, *hub);
  ASSERT_TRUE(hub->Answer("1", Source::kWeb));
  ASSERT_TRUE(ChatOnScreen(c)) << c.Screen().Text() << served.Log();
  ExpectChatTile(*hub, "ssh");

  ASSERT_TRUE(hub->SendChatLine("1", "over ssh", Source::kWeb));
  EXPECT_TRUE(RowShows(c, kSysopRow, "over ssh")) << c.Screen().Text();
  auto sysop = ChatConsole(served);
  ASSERT_TRUE(sysop && sysop->Connected());
  c.Type("got it");
  EXPECT_TRUE(sysop->Shows("got it")) << sysop->Screen();

  sysop->Key(0, kAltXScan);
  EXPECT_NE(c.Wait(), -1) << c.Screen().Text();
  ASSERT_TRUE(served.WaitSessions(1)) << served.Log();
  EXPECT_EQ(served.Sessions()[0]["line"], "ssh");
  EXPECT_EQ(served.Sessions()[0]["who"], "rowan");
  EXPECT_EQ(served.Sessions()[0]["chat_ended_by"], "sysop");
}

// serve's end during a chat ends it as the sysop's Alt-X would, and the
// caller hears the closing line after it, as a door's caller does.
TEST(ServedChat, ATermDuringAChatEndsItWithTheClosingLine) {
  Served served;
  auto hub = SysopHub(served);
  ASSERT_TRUE(hub);
  Client c(Client::Telnet(served.Port("telnet")));
  Page(c, *hub);
  ASSERT_TRUE(hub->Answer("1", Source::kWeb));
  ASSERT_TRUE(ChatOnScreen(c)) << c.Screen().Text() << served.Log();

  ASSERT_EQ(::kill(served.Process().Pid(), SIGTERM), 0);
  EXPECT_EQ(served.Process().Wait(15s), 0) << served.Log();
  EXPECT_TRUE(c.WaitText("The BBS is closing now, please call again later.")) << c.Screen().Text();
  EXPECT_NE(c.Wait(), -1);
  ASSERT_EQ(served.Sessions().size(), 1u) << served.Log();
  EXPECT_EQ(served.Sessions()[0]["chat_ended_by"], "server") << served.Sessions()[0];
}

}  // namespace
}  // namespace callers
