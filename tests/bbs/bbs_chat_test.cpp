// The chat vireo-node holds as the BBS after the sysop answered a page: a
// real telnet caller on `vireo-node run --listen`, the sysop at the
// terminal run was started in (a pseudo-terminal) or at a viewer of the
// console the chat publishes where the door's was.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/remote/protocol.h"
#include "tests/bbs/bbs_support.h"
#include "tests/e2e/terminal.h"
#include "tests/support/console_viewer.h"
#include "tools/vireo-node/hub/local_hub.h"

namespace {

using namespace bbs;
using test_support::ConsoleViewer;

constexpr uint8_t kAltX = 45;
constexpr uint8_t kSpaceScan = 57;
// The start of the chat screen's first row, as a terminal shows it.
const std::string kSysopRule = "\u2500\u2500 Sysop \u2500";

std::string MakeNode(const std::string& dir, const std::vector<std::string>& fields = {}) {
  std::string node = dir + "/node";
  std::vector<std::string> argv = {VireoNode(), "init", node};
  argv.insert(argv.end(), fields.begin(), fields.end());
  Child init(argv);
  if (init.Wait() != 0) ADD_FAILURE() << "vireo-node init " << node << ": " << init.Output();
  return node;
}

// `vireo-node run NODE pager1 --listen` with the caller dialled in; the
// sysop on a terminal of its own (whose output Output() collects) or on
// none.
struct ChatRun {
  std::string node;
  std::unique_ptr<test_support::Process> bbs;
  std::unique_ptr<TelnetCaller> caller;

  ChatRun(const std::string& nodeDir, bool terminal, const std::vector<std::string>& options,
          const std::string& clockRate = "4")
      : node(nodeDir) {
    test_support::ProcessOptions o;
    o.argv = {VireoNode(), "run", node, "pager1", "--listen", "127.0.0.1:0"};
    o.argv.insert(o.argv.end(), options.begin(), options.end());
    o.env = test_support::ProgramEnvironment({"VIREO_AUDIO=none", "VIREO_CLOCK_RATE=" + clockRate, "TERM=xterm"});
    o.group = test_support::ProcessOptions::Group::kGroup;
    if (terminal) {
      o.pty = true;
      o.in = o.out = o.err = test_support::Stream::Terminal();
      o.collectTerminal = true;
    } else {
      o.out = o.err = test_support::Stream::Collect();
    }
    bbs = std::make_unique<test_support::Process>(o);
    EXPECT_TRUE(bbs->WaitOutput("waiting for a telnet caller on")) << bbs->Output();
    const int fd = TelnetCaller::Dial(ParsePort(bbs->Output()));
    EXPECT_GE(fd, 0);
    caller = std::make_unique<TelnetCaller>(fd);
  }

  std::string Socket() const { return node + "/console-1.sock"; }

  // The caller pages the first operator; the countdown runs.
  void Page(const std::function<bool(const std::string&)>& waitFor) {
    ASSERT_TRUE(waitFor("Chose A Numba")) << caller->Received();
    caller->Send("1");
    ASSERT_TRUE(waitFor("Password"));
    caller->Send("vireo\r");
    ASSERT_TRUE(waitFor("Reason"));
    caller->Send("help\r");
    ASSERT_TRUE(waitFor("Secs Reamaining")) << caller->Received();
  }
  void Page() {
    Page([this](const std::string& text) { return caller->WaitFor(text); });
  }

  // The caller's screen as their terminal shows it now.
  std::string CallerRow(int row, e2e::LineCharset charset = e2e::LineCharset::kCp437) {
    e2e::AnsiTerminal t(25, charset);
    t.Receive(caller->Received());
    return t.Row(row);
  }
  bool CallerShows(int row, const std::string& text, e2e::LineCharset charset = e2e::LineCharset::kCp437) {
    return WaitUntil([&] { return CallerRow(row, charset) == text; });
  }
  bool ChatBegun() {
    return WaitUntil([&] { return CallerRow(1).rfind(kSysopRule, 0) == 0; });
  }
  // The sysop's terminal as it shows now.
  std::string SysopRow(int row) {
    e2e::AnsiTerminal t(25, e2e::LineCharset::kUtf8, e2e::AnsiTerminal::Family::kXterm);
    t.UseAlternateScreen();
    t.ReceiveUtf8(bbs->Output());
    return t.Row(row);
  }
  bool SysopShows(int row, const std::string& text) {
    return WaitUntil([&] { return SysopRow(row) == text; });
  }
};

// The chat's console, once the door's has gone and the chat's is there.
std::unique_ptr<ConsoleViewer> ChatConsole(const std::string& path) {
  std::unique_ptr<ConsoleViewer> v;
  WaitUntil([&] {
    v = std::make_unique<ConsoleViewer>(path);
    return v->Connected() && v->WaitScreen(1s) && v->Screen().find("Alt-X ends the chat") != std::string::npos;
  });
  return v;
}

constexpr int kSysopRow = 2, kCallerRow = 13;

TEST(BbsChat, TheSysopAtTheRunsTerminalAnswersAndBothSidesTypeAndEdit) {
  const std::string node = MakeNode(TempDir());
  ChatRun run(node, true, {"--charset", "cp437", "--hangup-after", "20"});
  TelnetCaller& c = *run.caller;
  run.Page();
  run.bbs->Type(" ");  // answers the page at the sysop's own keyboard
  ASSERT_TRUE(run.ChatBegun()) << c.Received();
  EXPECT_TRUE(run.bbs->WaitOutput("answered the page from console")) << run.bbs->Output();
  EXPECT_EQ(c.Received().find("No response!!!"), std::string::npos);

  run.bbs->Type(
      "hi callr\x7f"
      "er");  // the terminal's Backspace is DEL
  ASSERT_TRUE(run.CallerShows(kSysopRow, "hi caller")) << c.Received();
  c.Send("my modemm\x08 is");
  ASSERT_TRUE(run.SysopShows(kCallerRow, "my modem is")) << run.SysopRow(kCallerRow);
  c.Send("\x7f\x7fwon't\r");
  ASSERT_TRUE(run.SysopShows(kCallerRow, "my modem won't")) << run.SysopRow(kCallerRow);
  EXPECT_TRUE(run.CallerShows(kCallerRow, "my modem won't")) << "the caller's own typing is echoed";
  // Both screens: the panes in their places, the caller's name on the rule.
  EXPECT_NE(run.SysopRow(kCallerRow - 1).find("Demo Caller"), std::string::npos) << run.SysopRow(kCallerRow - 1);
  EXPECT_NE(run.CallerRow(kCallerRow - 1).find("Demo Caller"), std::string::npos);
  EXPECT_EQ(run.SysopRow(kSysopRow), "hi caller");
  EXPECT_NE(run.SysopRow(25).find("Alt-X ends the chat"), std::string::npos) << run.SysopRow(25);
  EXPECT_EQ(run.CallerRow(25), "") << "the sysop's status rows reached the caller";

  run.bbs->Type("\x1bx");  // Alt-X
  ASSERT_TRUE(c.WaitFor("You are back at the BBS")) << c.Received();
  EXPECT_TRUE(run.bbs->WaitOutput("the sysop ended the chat")) << run.bbs->Output();
  EXPECT_FALSE(c.Closed());
  c.Send("x");
  ASSERT_TRUE(c.WaitFor("Goodbye!"));
  EXPECT_EQ(run.bbs->Wait(), 0) << run.bbs->Output();
  EXPECT_NE(access(run.Socket().c_str(), F_OK), 0) << "the chat left its console behind";
}

// Answered from the hub's node view, the chat is held from a viewer of the
// console the chat publishes: its screen, who runs it, the chat's state
// events, keys from the web, Alt-X as the end. --hangup-after counts from
// the chat's end: with 0 the caller is still there for the whole chat.
TEST(BbsChat, AnsweredFromTheWebTheChatIsHeldThroughItsPublishedConsole) {
  const std::string node = MakeNode(TempDir());
  ChatRun run(node, false, {"--charset", "cp437", "--hangup-after", "0"});
  TelnetCaller& c = *run.caller;
  ASSERT_TRUE(c.WaitFor("Chose A Numba"));
  ConsoleViewer door(run.Socket());
  ASSERT_TRUE(door.Connected());
  run.Page();
  door.Key(' ', kSpaceScan, pc::remote::kSourceWeb);
  ASSERT_TRUE(door.WaitEnded()) << run.bbs->Output();

  std::unique_ptr<ConsoleViewer> sysop = ChatConsole(run.Socket());
  ASSERT_TRUE(sysop && sysop->Connected()) << run.bbs->Output();
  EXPECT_TRUE(run.bbs->WaitOutput("answered the page from web")) << run.bbs->Output();
  // Told live or as the console's past, by whenever the viewer came.
  ASSERT_TRUE(sysop->WaitState("S event=chat-begun")) << sysop->States();
  ASSERT_TRUE(sysop->WaitState("caller=Demo Caller")) << sysop->States();
  const std::string states = sysop->States();
  EXPECT_NE(states.find("program=vireo-node"), std::string::npos) << states;
  EXPECT_NE(states.find("bbs=vireo-node"), std::string::npos) << states;
  EXPECT_NE(states.find("caller=Demo Caller"), std::string::npos) << states;
  EXPECT_NE(states.find("node=1"), std::string::npos) << states;

  for (char k : std::string("from the web")) sysop->Key(static_cast<uint8_t>(k), 0, pc::remote::kSourceWeb);
  ASSERT_TRUE(run.CallerShows(kSysopRow, "from the web")) << c.Received();
  c.Send("thanks");
  ASSERT_TRUE(sysop->Shows("thanks")) << sysop->Screen();
  sysop->Key(0, kAltX, pc::remote::kSourceWeb);
  ASSERT_TRUE(sysop->WaitState("S event=chat-ended")) << sysop->States();
  EXPECT_TRUE(sysop->WaitEnded());
  ASSERT_TRUE(c.WaitFor("You are back at the BBS")) << c.Received();
  ASSERT_TRUE(c.WaitFor("Goodbye!"));
  EXPECT_TRUE(WaitUntil([&] { return c.Closed(); }));
  EXPECT_EQ(run.bbs->Wait(), 0) << run.bbs->Output();
}

// A caller whose terminal shows UTF-8 (it answers the probe as one) gets
// the chat in UTF-8 and types in it: the door asked the terminal, and the
// chat asks it again.
TEST(BbsChat, AUtf8CallerChatsInUtf8) {
  const std::string node = MakeNode(TempDir());
  ChatRun run(node, false, {"--hangup-after", "0"});
  TelnetCaller& c = *run.caller;
  e2e::AnsiTerminal terminal(25, e2e::LineCharset::kUtf8);
  size_t fed = 0;
  // The caller's terminal: it draws what comes and answers what it is asked.
  const auto pump = [&] {
    const std::string all = c.Received();
    terminal.Receive(all.substr(fed));
    fed = all.size();
    const std::string answers = terminal.TakeAnswers();
    if (!answers.empty()) c.Send(answers);
  };
  const auto waitFor = [&](const std::string& text) {
    return WaitUntil([&] {
      pump();
      return c.Received().find(text) != std::string::npos;
    });
  };
  ASSERT_TRUE(waitFor("Chose A Numba")) << run.bbs->Output();
  ConsoleViewer door(run.Socket());
  run.Page(waitFor);
  door.Key(' ', kSpaceScan, pc::remote::kSourceAttach);
  ASSERT_TRUE(WaitUntil([&] {
    pump();
    return terminal.Row(1).rfind(kSysopRule, 0) == 0;
  })) << c.Received();
  EXPECT_NE(c.Received().find("\xe2\x94\x80\xe2\x94\x80"), std::string::npos) << "the rule in UTF-8";
  EXPECT_TRUE(run.bbs->WaitOutput("the chat with the caller begins (UTF-8")) << run.bbs->Output();
  c.Send("caf\xc3\xa9 \xe2\x94\x80");
  std::unique_ptr<ConsoleViewer> sysop = ChatConsole(run.Socket());
  ASSERT_TRUE(sysop->Shows("caf")) << sysop->Screen();
  ASSERT_TRUE(WaitUntil([&] { return sysop->Char(kCallerRow, 6) == 0xC4; })) << sysop->Screen();
  EXPECT_EQ(sysop->Char(kCallerRow, 4), 0x82) << "é as the chat holds it, code page 437";
  EXPECT_NE(sysop->Screen().find("UTF-8"), std::string::npos) << "the status row says how the line codes";
  ASSERT_TRUE(WaitUntil([&] {
    pump();
    return terminal.Row(kCallerRow) == "caf\xc3\xa9 \xe2\x94\x80";
  })) << terminal.Text();
  sysop->Key(0, kAltX);
  ASSERT_TRUE(waitFor("You are back at the BBS"));
  EXPECT_EQ(run.bbs->Wait(), 0) << run.bbs->Output();
}

// A plain-text caller gets the chat as lines: their own typing echoed, the
// sysop's rows as "Sysop:" lines.
TEST(BbsChat, APlainCallerGetsTheChatAsLines) {
  const std::string node = MakeNode(TempDir(), {"--graphics", "ASC"});
  ChatRun run(node, false, {"--hangup-after", "0"});
  TelnetCaller& c = *run.caller;
  ASSERT_TRUE(c.WaitFor("Chose A Numba"));
  ConsoleViewer door(run.Socket());
  run.Page();
  door.Key(' ', kSpaceScan);
  ASSERT_TRUE(c.WaitFor("The sysop's lines begin with \"Sysop:\"")) << c.Received();
  const size_t start = c.Received().size();
  std::unique_ptr<ConsoleViewer> sysop = ChatConsole(run.Socket());
  c.Send("abc\b");
  ASSERT_TRUE(WaitUntil([&] { return sysop->Char(kCallerRow, 2) == 'b' && sysop->Char(kCallerRow, 3) == ' '; }))
      << sysop->Screen();
  sysop->Type("hello\r");
  ASSERT_TRUE(c.WaitFor("Sysop: hello\r\nab"));
  EXPECT_EQ(c.Received().substr(start), "abc\b \b\b \b\b \bSysop: hello\r\nab");
  EXPECT_EQ(c.Received().find('\x1b', start), std::string::npos) << "an escape sequence reached a plain caller";
  sysop->Key(0, kAltX);
  ASSERT_TRUE(c.WaitFor("You are back at the BBS"));
  EXPECT_EQ(run.bbs->Wait(), 0) << run.bbs->Output();
}

TEST(BbsChat, ACallerWhoHangsUpEndsTheChatAndVireoNodeEndsCleanly) {
  const std::string node = MakeNode(TempDir());
  ChatRun run(node, true, {"--charset", "cp437"});
  TelnetCaller& c = *run.caller;
  run.Page();
  run.bbs->Type(" ");
  ASSERT_TRUE(run.ChatBegun()) << c.Received();
  ASSERT_TRUE(WaitUntil([&] { return run.SysopRow(1).rfind(kSysopRule, 0) == 0; })) << run.SysopRow(1);
  c.Close();
  EXPECT_EQ(run.bbs->Wait(), 0) << run.bbs->Output();
  EXPECT_NE(run.bbs->Output().find("the caller hung up during the chat"), std::string::npos) << run.bbs->Output();
  EXPECT_EQ(run.bbs->Output().find("the sysop ended the chat"), std::string::npos);
  EXPECT_NE(access(run.Socket().c_str(), F_OK), 0) << "the chat left its console behind";
}

// SIGTERM during the chat ends it as the sysop's end would for the
// console and the terminal, and then vireo-node by the signal.
TEST(BbsChat, SigtermDuringTheChatEndsItAndThenVireoNode) {
  const std::string node = MakeNode(TempDir());
  ChatRun run(node, false, {"--charset", "cp437"});
  TelnetCaller& c = *run.caller;
  ASSERT_TRUE(c.WaitFor("Chose A Numba"));
  ConsoleViewer door(run.Socket());
  run.Page();
  door.Key(' ', kSpaceScan);
  std::unique_ptr<ConsoleViewer> sysop = ChatConsole(run.Socket());
  ASSERT_TRUE(sysop && sysop->Connected());
  kill(run.bbs->Pid(), SIGTERM);
  EXPECT_TRUE(sysop->WaitState("S event=chat-ended")) << sysop->States();
  EXPECT_EQ(run.bbs->Wait(), 128 + SIGTERM) << run.bbs->Output();
  EXPECT_NE(run.bbs->Output().find("the chat was stopped"), std::string::npos) << run.bbs->Output();
  EXPECT_NE(access(run.Socket().c_str(), F_OK), 0) << "the chat left its console behind";
  EXPECT_TRUE(WaitUntil([&] { return c.Closed(); }));
}

TEST(BbsChat, APageNobodyAnswersGetsNoChat) {
  const std::string node = MakeNode(TempDir());
  ChatRun run(node, false, {"--charset", "cp437", "--hangup-after", "0"}, "20");
  TelnetCaller& c = *run.caller;
  run.Page();
  ASSERT_TRUE(c.WaitFor("No response!!!", 20s)) << c.Received();
  ASSERT_TRUE(c.WaitFor("You are back at the BBS"));
  EXPECT_EQ(run.bbs->Wait(), 0) << run.bbs->Output();
  EXPECT_EQ(run.CallerRow(1).find(kSysopRule), std::string::npos) << "a chat screen";
  EXPECT_EQ(run.bbs->Output().find("chat with the caller"), std::string::npos) << run.bbs->Output();
}

// What a hub told, kept for a test.
class Heard : public vnode::hub::Listener {
 public:
  void OnEvent(const vnode::hub::Event& e) override {
    std::lock_guard<std::mutex> g(m_);
    events_.push_back(e);
  }
  std::optional<vnode::hub::Event> WaitFor(const std::function<bool(const vnode::hub::Event&)>& wanted) {
    std::optional<vnode::hub::Event> found;
    WaitUntil([&] {
      std::lock_guard<std::mutex> g(m_);
      for (const vnode::hub::Event& e : events_)
        if (wanted(e)) {
          found = e;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  std::mutex m_;
  std::vector<vnode::hub::Event> events_;
};

// The hub of `vireo-node serve` needs nothing new for the chat: the chat's
// console is one more node there, chatting, run by vireo-node as the BBS;
// its chat lines and keys are the node view's.
TEST(BbsChat, TheHubFollowsTheChatAndHoldsItFromTheNodeView) {
  using vnode::hub::Event;
  using vnode::hub::Node;
  using vnode::hub::Source;
  const std::string node = MakeNode(TempDir());
  vnode::hub::HubSettings settings;
  settings.directories = {node};
  settings.host = "testhost";
  settings.log = [](const std::string&) {};
  std::string error;
  std::unique_ptr<vnode::hub::Hub> hub = vnode::hub::StartHub(settings, error);
  ASSERT_TRUE(hub) << error;
  Heard heard;
  hub->AddListener(&heard);

  ChatRun run(node, false, {"--charset", "cp437", "--hangup-after", "0"});
  TelnetCaller& c = *run.caller;
  run.Page();
  ASSERT_TRUE(heard.WaitFor([](const Event& e) { return e.kind == Event::Kind::kPaging; }));
  ASSERT_TRUE(hub->Answer("1", Source::kWeb));
  // The chat's node as the hub holds it, whether the hub reached the chat's
  // console before the chat had begun or after.
  std::optional<Node> chat;
  ASSERT_TRUE(WaitUntil([&] {
    chat = hub->NodeById("1");
    return chat && chat->program == "vireo-node" && chat->state == Node::State::kChat && chat->caller == "Demo Caller";
  })) << run.bbs->Output();
  EXPECT_TRUE(chat->bbsIsUs);
  EXPECT_TRUE(run.bbs->WaitOutput("answered the page from web")) << run.bbs->Output();

  hub->WatchScreen("1", true);
  ASSERT_TRUE(hub->SendChatLine("1", "hello from the hub", Source::kWeb));
  ASSERT_TRUE(run.CallerShows(kSysopRow, "hello from the hub")) << c.Received();
  c.Send("got it");
  ASSERT_TRUE(WaitUntil([&] {
    const std::optional<vnode::hub::Screen> s = hub->ScreenOf("1");
    if (!s || s->cells.size() < static_cast<size_t>(kCallerRow * 80)) return false;
    std::string row;
    for (int col = 0; col < 6; ++col) row += static_cast<char>(s->cells[(kCallerRow - 1) * 80 + col] & 0xFF);
    return row == "got it";
  }));
  ASSERT_TRUE(hub->SendKey("1", 0, kAltX, Source::kWeb));
  EXPECT_TRUE(heard.WaitFor([](const Event& e) { return e.kind == Event::Kind::kChatEnded; }));
  EXPECT_TRUE(heard.WaitFor(
      [](const Event& e) { return e.kind == Event::Kind::kDoorEnded && e.node.program == "vireo-node"; }));
  ASSERT_TRUE(c.WaitFor("You are back at the BBS")) << c.Received();
  EXPECT_EQ(run.bbs->Wait(), 0) << run.bbs->Output();
  hub->RemoveListener(&heard);
}

}  // namespace
