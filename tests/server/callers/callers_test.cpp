// Callers of the door server with the clients of Debian: each gets the
// lowest free node and the door's menu on their screen, a caller beyond
// the nodes hears they are busy, a hang-up frees the node, and every
// session is in the session log.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/server/callers/callers.h"
#include "tests/support/console_viewer.h"
#include "tests/support/files.h"
#include "tools/vireo-node/hub/local_hub.h"

namespace callers {
namespace {

std::string UserName() {
  const struct passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

// The session of one caller, as the log keeps it.
void ExpectSession(const nlohmann::json& s, const std::string& who, const std::string& line, int node,
                   const std::string& door) {
  EXPECT_EQ(s["who"], who) << s;
  EXPECT_EQ(s["from"], "127.0.0.1") << s;
  EXPECT_EQ(s["line"], line) << s;
  EXPECT_EQ(s["node"], node) << s;
  EXPECT_EQ(s["door"], door) << s;
  EXPECT_EQ(s["exit"], 0) << s;
  EXPECT_LE(s["start"].get<std::string>(), s["end"].get<std::string>()) << s;
}

// Each kind of caller comes in, sees the menu, ends the door with Enter,
// and their client is let go with the door's end.
struct Kind {
  const char* name;
  std::string program;  // the door they get
  std::string who;
};

class EachKind : public ::testing::TestWithParam<Kind> {};

TEST_P(EachKind, TheCallerSeesTheMenuAndTheSessionIsLogged) {
  const Kind& k = GetParam();
  Served served;
  const std::string kind = k.name;
  const int port = served.Port(kind);
  std::unique_ptr<Client> c;
  if (kind == "telnet") c = std::make_unique<Client>(Client::Telnet(port));
  if (kind == "rlogin") c = std::make_unique<Client>(Client::Rlogin(port, "pager2"));
  if (kind == "ssh") c = std::make_unique<Client>(Client::Ssh(port, k.who));
  ASSERT_TRUE(c->WaitMenu(k.program)) << c->Screen().Text() << served.Log();
  ASSERT_TRUE(served.WaitLog(kind + " 127.0.0.1:")) << served.Log();
  EXPECT_NE(served.Log().find(": node 1 given: " + Pager(k.program == "pager2" ? 2 : 1)), std::string::npos)
      << served.Log();
  c->Type("\r");
  // The door's end is the connection's: the client ends by itself (ssh with
  // the door's exit code).
  const int code = c->Wait();
  EXPECT_NE(code, -1) << c->Output();
  if (kind == "ssh") {
    EXPECT_EQ(code, 0);
  }
  ASSERT_TRUE(served.WaitSessions(1)) << served.Log();
  const auto sessions = served.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  ExpectSession(sessions[0], k.who, kind, 1, Pager(k.program == "pager2" ? 2 : 1));
  EXPECT_EQ(sessions[0]["paged"], false);
  EXPECT_EQ(sessions[0]["answered"], false);
  EXPECT_EQ(sessions[0]["columns"], 80) << sessions[0];
  EXPECT_EQ(sessions[0]["rows"], 25) << sessions[0];
  EXPECT_TRUE(served.WaitLog(": node 1 freed: the door ended with exit code 0")) << served.Log();
}

INSTANTIATE_TEST_SUITE_P(Clients, EachKind,
                         ::testing::Values(Kind{"telnet", "pager1", "Guest"}, Kind{"rlogin", "pager2", UserName()},
                                           Kind{"ssh", "pager1", "rowan"}),
                         [](const ::testing::TestParamInfo<Kind>& p) { return std::string(p.param.name); });

// Two callers at once get nodes 1 and 2; a third, beyond the nodes, hears
// so in one line and is let go.
TEST(DoorServer, TwoCallersGetNodesOneAndTwoAndAThirdIsToldTheyAreBusy) {
  Served served;
  Client first(Client::Telnet(served.Port("telnet")));
  ASSERT_TRUE(first.WaitMenu()) << first.Screen().Text();
  Client second(Client::Ssh(served.Port("ssh"), "second"));
  ASSERT_TRUE(second.WaitMenu()) << second.Screen().Text();
  EXPECT_TRUE(served.WaitLog(": node 2 given")) << served.Log();
  EXPECT_EQ(ReceiveUntilClosed(served.Port("telnet")), "All nodes are busy, please call again.\r\n");
  EXPECT_TRUE(served.WaitLog(": refused: all nodes are busy")) << served.Log();
  Client third(Client::Ssh(served.Port("ssh"), "third"));
  EXPECT_TRUE(third.WaitText("All nodes are busy, please call again.")) << third.Screen().Text();
  EXPECT_NE(third.Wait(), -1) << "the busy SSH caller is let go";

  second.Type("\r");
  first.Type("\r");
  ASSERT_TRUE(served.WaitSessions(2)) << served.Log();
  std::map<int, std::string> byNode;
  for (const auto& s : served.Sessions()) byNode[s["node"]] = s["who"];
  EXPECT_EQ(byNode, (std::map<int, std::string>{{1, "Guest"}, {2, "second"}}));
}

// A caller who hangs up (closes their terminal window) frees the node: the
// door sees its carrier go and ends, and the next caller gets the node.
TEST(DoorServer, AHangUpFreesTheNodeForTheNextCaller) {
  Served::Options o;
  o.nodes = "1-1";
  Served served(o);
  for (const char* kind : {"telnet", "rlogin", "ssh"}) {
    SCOPED_TRACE(kind);
    const std::string k = kind;
    const int port = served.Port(k);
    Client c(k == "telnet"   ? Client::Telnet(port)
             : k == "rlogin" ? Client::Rlogin(port, "pager1")
                             : Client::Ssh(port, "hangs"));
    ASSERT_TRUE(c.WaitMenu()) << c.Screen().Text() << served.Log();
    EXPECT_EQ(ReceiveUntilClosed(served.Port("telnet")), "All nodes are busy, please call again.\r\n");
    const size_t before = served.Sessions().size();
    c.HangUp();
    ASSERT_TRUE(served.WaitSessions(before + 1)) << served.Log();
    EXPECT_EQ(served.Sessions().back()["line"], k);
  }
  Client next(Client::Telnet(served.Port("telnet")));
  EXPECT_TRUE(next.WaitMenu()) << next.Screen().Text();
}

// --ask-name: the telnet caller is asked, and their door record and
// session carry the name.
TEST(DoorServer, ATelnetCallerAskedTheirNameIsCalledSo) {
  Served::Options o;
  o.extra = {"--ask-name"};
  Served served(o);
  Client c(Client::Telnet(served.Port("telnet")));
  ASSERT_TRUE(c.WaitText("Your name:")) << c.Screen().Text();
  ASSERT_TRUE(c.WaitCharacterMode());
  c.Type("Rowan Ashby\r");
  ASSERT_TRUE(c.WaitMenu()) << c.Screen().Text();
  const std::string bytes = test_support::ReadFile(served.Bbs() + "/DOORS/VRDOOR.1");
  EXPECT_NE(bytes.find("\x0bRowan Ashby"), std::string::npos) << "the name in the door record, as the door reads it";
  EXPECT_NE(bytes.find("telnet from 127.0.0.1"), std::string::npos) << "the address in its second line";
  c.Type("\r");
  ASSERT_TRUE(served.WaitSessions(1));
  EXPECT_EQ(served.Sessions()[0]["who"], "Rowan Ashby");
}

// The doors run in BBSDIR; a door named by a path relative to where serve
// was started is the one there all the same.
TEST(DoorServer, ADoorNamedByARelativePathIsFoundFromWhereServeStarted) {
  Served::Options o;
  o.cwd = PAGER_BIN_DIR;
  o.doors = {"./pager1"};
  Served served(o);
  Client c(Client::Telnet(served.Port("telnet")));
  ASSERT_TRUE(c.WaitMenu()) << c.Screen().Text() << served.Log();
  c.Type("\r");
  ASSERT_TRUE(served.WaitSessions(1));
  EXPECT_EQ(served.Sessions()[0]["door"], std::string(PAGER_BIN_DIR) + "/pager1");
}

// The host key is made on the first start, the server's alone; with
// --ssh-users only the users listed get in, by their keys.
TEST(DoorServer, SshUsersComeInByTheirKeysAlone) {
  const std::string dir = TempDir();
  {
    test_support::ProcessOptions keygen;
    keygen.argv = {Which("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", dir + "/key"};
    keygen.env = test_support::ProgramEnvironment({});
    test_support::Process p(keygen);
    ASSERT_EQ(p.Wait(), 0);
  }
  std::ifstream pub(dir + "/key.pub");
  std::string type, key;
  pub >> type >> key;
  std::ofstream(dir + "/users") << "# who may call\nrowan " << type << " " << key << " laptop\n";
  Served::Options o;
  o.extra = {"--ssh-users", dir + "/users"};
  Served served(o);
  struct stat st;
  ASSERT_EQ(stat((served.State() + "/ssh_host_ed25519_key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Client stranger(Client::Ssh(served.Port("ssh"), "stranger", {"-i", dir + "/key"}));
  EXPECT_EQ(stranger.Wait(), 255) << stranger.Output();
  Client keyless(Client::Ssh(served.Port("ssh"), "rowan", {"-o", "IdentitiesOnly=yes", "-i", "/dev/null"}));
  EXPECT_EQ(keyless.Wait(), 255) << keyless.Output();
  Client rowan(Client::Ssh(served.Port("ssh"), "rowan", {"-o", "IdentitiesOnly=yes", "-i", dir + "/key"}));
  ASSERT_TRUE(rowan.WaitMenu()) << rowan.Screen().Text() << served.Log();
  rowan.Type("\r");
  EXPECT_EQ(rowan.Wait(), 0) << "the door's exit code is the session's";
}

// An SSH caller gets the door and nothing else: a command, a subsystem
// (sftp) or a forwarded port is refused, and no door runs for it.
TEST(DoorServer, AnSshCallerGetsTheDoorAndNothingElse) {
  Served::Options o;
  o.nodes = "1-1";
  Served served(o);
  const int port = served.Port("ssh");
  struct Ask {
    std::vector<std::string> options, after;  // before and after the destination
  } asks[] = {
      {{"-T"}, {"cat", "/etc/passwd"}},
      {{"-T", "-s"}, {"sftp"}},
      {{"-T", "-W", "127.0.0.1:" + std::to_string(served.Port("telnet"))}, {}},
  };
  for (const Ask& ask : asks) {
    SCOPED_TRACE(testing::PrintToString(ask.options));
    std::vector<std::string> argv = Client::Ssh(port, "curious", ask.options);
    argv.insert(argv.end(), ask.after.begin(), ask.after.end());
    Client c(argv);
    EXPECT_NE(c.Wait(), 0) << c.Output();
    EXPECT_EQ(c.Output().find("root:"), std::string::npos);
  }
  EXPECT_EQ(served.Log().find("given"), std::string::npos) << served.Log();
  Client caller(Client::Ssh(port, "caller"));
  EXPECT_TRUE(caller.WaitMenu()) << "the node is free: " << served.Log();
}

// A page answered from the hub (here a sysop's viewer of the console) is in
// the session log as answered, once the chat that follows it has ended;
// the hub's tile says how the caller came.
TEST(DoorServer, AnAnsweredPageIsLoggedAsAnsweredAndTheTileSaysTheLine) {
  Served served;
  Client c(Client::Ssh(served.Port("ssh"), "pager"));
  ASSERT_TRUE(c.WaitMenu()) << c.Screen().Text();

  vnode::hub::HubSettings hs;
  hs.directories = {served.Bbs()};
  hs.log = [](const std::string&) {};
  std::string error;
  auto hub = vnode::hub::StartHub(hs, error);
  ASSERT_TRUE(hub) << error;
  ASSERT_TRUE(WaitUntil([&] {
    const auto node = hub->NodeById("1");
    return node && node->line == "ssh" && node->address.rfind("127.0.0.1:", 0) == 0;
  })) << "the tile of node 1";

  c.Type("1");
  ASSERT_TRUE(c.WaitText("Password")) << c.Screen().Text();
  c.Type("vireo\r");
  ASSERT_TRUE(c.WaitText("Reason")) << c.Screen().Text();
  c.Type("a question\r");
  test_support::ConsoleViewer sysop(served.Bbs() + "/console-1.sock");
  ASSERT_TRUE(sysop.WaitEvent("page 1"));
  sysop.Key(vnode::hub::kAnswerChar, vnode::hub::kAnswerScan);
  ASSERT_TRUE(sysop.WaitEnded());
  std::unique_ptr<test_support::ConsoleViewer> chat;
  ASSERT_TRUE(WaitUntil([&] {
    chat = std::make_unique<test_support::ConsoleViewer>(served.Bbs() + "/console-1.sock");
    return chat->Connected() && chat->Shows("Alt-X ends the chat", 1s);
  })) << served.Log();
  chat->Key(0, 45);  // Alt-X ends the chat
  ASSERT_TRUE(served.WaitSessions(1)) << served.Log();
  EXPECT_EQ(served.Sessions()[0]["paged"], true);
  EXPECT_EQ(served.Sessions()[0]["answered"], true);
}

// serve's end ends every door through its own exit: the door hears its
// line end, as at a hang-up, and writes its record back, even in the middle
// of a page; its session is logged and its caller told and let go; all
// within the ten seconds a service is given.
TEST(DoorServer, ATermDuringAPageWritesEveryRecordBack) {
  Served served;
  Client paging(Client::Ssh(served.Port("ssh"), "paging"));
  ASSERT_TRUE(paging.WaitMenu()) << paging.Screen().Text();
  Client waiting(Client::Telnet(served.Port("telnet")));
  ASSERT_TRUE(waiting.WaitMenu()) << waiting.Screen().Text();
  paging.Type("1");
  ASSERT_TRUE(paging.WaitText("Password")) << paging.Screen().Text();
  paging.Type("vireo\r");
  ASSERT_TRUE(paging.WaitText("Reason")) << paging.Screen().Text();
  paging.Type("the end\r");
  test_support::ConsoleViewer sysop(served.Bbs() + "/console-1.sock");
  ASSERT_TRUE(sysop.WaitEvent("page 1"));

  const auto since = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(served.Process().Pid(), SIGTERM), 0);
  EXPECT_EQ(served.Process().Wait(15s), 0) << served.Log();
  EXPECT_LT(std::chrono::steady_clock::now() - since, 11s);
  const auto sessions = served.Sessions();
  ASSERT_EQ(sessions.size(), 2u) << served.Log();
  for (const auto& s : sessions) {
    EXPECT_EQ(s["exit"], 0) << "through the door's exit: " << s;
    EXPECT_EQ(s["paged"], s["node"] == 1) << s;
  }
  for (Client* c : {&paging, &waiting}) {
    EXPECT_TRUE(c->WaitText("The BBS is closing now, please call again later.")) << c->Screen().Text();
    EXPECT_NE(c->Wait(), -1) << "the caller is let go";
  }
}

}  // namespace
}  // namespace callers
