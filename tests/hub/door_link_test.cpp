// The hub following real doors: what a door tells of itself and its page
// reaches the hub's nodes and events with the right fields, and a key sent
// through the hub is a local key at the door.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/hub/hub_fixture.h"
#include "tests/support/console_viewer.h"
#include "tools/vireo-node/hub/door_link.h"

namespace hub_test {
namespace {

using vnode::hub::kAnswerChar;
using vnode::hub::kAnswerScan;

// Counted from zero, so a record must hold at least 761 bytes before this one may be read. The
// flag is the binary value 1, not the digit.
constexpr int kPagedFlagOffset = 760;

// The door information record the door wrote back.
std::string DoorRecord(const Place& p) {
  // Searches the whole node directory, so the test need not know which subdirectory holds the
  // record; the first file of that name wins.
  for (const auto& e : fs::recursive_directory_iterator(p.node))
    if (e.path().filename() == "VRDOOR.1") return ReadFile(e.path());
  // With no record found the caller gets an empty string, which fails its size check before any
  // byte is indexed.
  return "";
}

// The tune page.ini names for operator 1, where the door finds it.
std::string PlaceTune(const Place& p) {
  std::string tune = p.node + "/TUNES/TUNE1.HSC";
  fs::create_directories(p.node + "/TUNES");
  // Without overwrite_existing, copy_file would throw when the tune is already there.
  fs::copy_file(std::string(VIREO_SOURCE_DIR) + "/music/tunes/tune1.hsc", tune, fs::copy_options::overwrite_existing);
  return tune;
}

// Each character is one key press: Enter goes out with scan code 28, every other key with 0.
// "1vireo\r" is therefore seven keys, the last with 28. A failed ASSERT_TRUE leaves only this
// function; the failure is recorded, but the calling test runs on to its own next check.
void Type(vnode::hub::Hub& hub, const std::string& id, const std::string& keys, Source source = Source::kWeb) {
  for (char c : keys) ASSERT_TRUE(hub.SendKey(id, static_cast<uint8_t>(c), c == '\r' ? 28 : 0, source));
}

// Polls the hub and hands back the node as the last poll found it, so the fields a test checks
// afterwards belong to the same moment as the condition. The result is empty when no node of that
// id was there.
std::optional<Node> WaitNode(vnode::hub::Hub& hub, const std::string& id, const std::function<bool(const Node&)>& ok) {
  std::optional<Node> found;
  WaitUntil([&] {
    found = hub.NodeById(id);
    return found && ok(*found);
  });
  return found;
}

// Takes the low byte of each cell as its character and drops the rest: a cell of 0x0741 gives 'A'.
// Anything outside printable ASCII becomes a space, including bytes from 128 up, which are
// negative where char is signed. The newline after every 80th cell (indexes 79, 159 and so on)
// keeps a search from matching text that runs from one row into the next.
std::string ScreenText(const vnode::hub::Screen& s) {
  std::string text;
  for (size_t i = 0; i < s.cells.size(); ++i) {
    const auto ch = static_cast<char>(s.cells[i] & 0xFF);
    text += ch >= 32 && ch < 127 ? ch : ' ';
    if (i % 80 == 79) text += '\n';
  }
  return text;
}

TEST(HubDoor, InfoPageAndAnAnswerFromTheWebArriveWithTheirFields) {
  Place place({"--name", "Jane Caller"});
  // The tune is in place before the door starts, and its path is kept to compare with the one the
  // page reports.
  const std::string tune = PlaceTune(place);
  HubRun run({place.consoles}, place.dir + "/pages.jsonl");
  ASSERT_TRUE(run.hub) << run.error;
  Door door(place, place.Socket());
  ASSERT_TRUE(run.recorder.WaitFor(Event::Kind::kDoorStarted)) << door.process().Output();

  // Waits for the caller's name instead of relying on the start event alone; the checks below all
  // read this one copy of the node.
  const std::optional<Node> info = WaitNode(*run.hub, "1", [](const Node& n) { return !n.caller.empty(); });
  ASSERT_TRUE(info);
  EXPECT_EQ(info->number, 1);
  EXPECT_EQ(info->program, "pager1");
  EXPECT_EQ(info->caller, "Jane Caller");
  EXPECT_EQ(info->line, "local");
  EXPECT_EQ(info->address, "");
  EXPECT_EQ(info->host, "testhost");
  EXPECT_FALSE(info->remote);
  EXPECT_FALSE(info->bbsIsUs);
  EXPECT_GT(info->timeLeft, 0);
  EXPECT_EQ(info->state, Node::State::kWaiting);
  // This has to come before the keys below: once the door is paging, the same call succeeds and
  // answers the page.
  EXPECT_FALSE(run.hub->Answer("1", Source::kWeb)) << "nothing to answer before the page";

  // The 1 picks the first operator, and the text before the last Enter comes back as the reason of
  // the page.
  Type(*run.hub, "1", "1vireo\rhelp me\r");
  const std::optional<Event> paging = run.recorder.WaitFor(Event::Kind::kPaging);
  ASSERT_TRUE(paging) << door.process().Output();
  // Refers to the node inside the event, a snapshot from the start of the page. It stays unchanged
  // while the door goes on, so its start time can still be compared with the page list at the end.
  const Node& p = paging->node;
  EXPECT_EQ(p.state, Node::State::kPaging);
  EXPECT_EQ(p.operatorNumber, 1);
  EXPECT_EQ(p.operatorHandle, "Sysop");
  EXPECT_EQ(p.reason, "help me");
  EXPECT_EQ(p.seconds, 30);
  // Both sides are brought to canonical form, so a different spelling of the same path, through a
  // symbolic link or a dot component, does not fail the test.
  EXPECT_EQ(fs::weakly_canonical(p.tunePath), fs::weakly_canonical(tune));
  // Ten seconds either way leaves room for a slow machine.
  EXPECT_NEAR(static_cast<double>(p.pageStartedMs), static_cast<double>(vnode::hub::NowMs()), 10000.0);
  EXPECT_EQ(paging->timeMs, p.pageStartedMs);
  EXPECT_EQ(StateText(p), "Paging Sysop: help me");

  ASSERT_TRUE(run.hub->Answer("1", Source::kWeb));
  const std::optional<Event> answered = run.recorder.WaitFor(Event::Kind::kAnswered);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->from, "web");
  EXPECT_EQ(answered->node.answeredFrom, "web");
  EXPECT_EQ(StateText(answered->node), "Answered from web");
  const std::optional<Event> ended = run.recorder.WaitFor(Event::Kind::kDoorEnded);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->node.exitCode, 0);
  // The state at the end depends on what came before: here the page was answered and bbsIsUs is
  // false. The tests below that end without an answer expect kEnded.
  EXPECT_EQ(ended->node.state, Node::State::kBbsHasCaller) << "another BBS takes the caller after the answer";
  EXPECT_EQ(door.process().Wait(), 0);
  // Counted only after the door has ended, so that a second outcome reported for the same page
  // would show.
  EXPECT_EQ(run.recorder.Count(Event::Kind::kNotAnswered), 0);
  // Polled, so the test does not depend on the node being dropped before the end event is
  // delivered.
  EXPECT_TRUE(WaitUntil([&] { return run.hub->Nodes().empty(); }));

  const std::string record = DoorRecord(place);
  // An ASSERT, since the next check indexes the record and must not run on a short or empty one.
  ASSERT_GT(record.size(), static_cast<size_t>(kPagedFlagOffset));
  EXPECT_EQ(record[kPagedFlagOffset], 1) << "the door ends with the paged flag";

  const std::vector<vnode::hub::PageRecord> pages = run.hub->Pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].nodeId, "1");
  EXPECT_EQ(pages[0].timeMs, p.pageStartedMs);
  EXPECT_EQ(pages[0].caller, "Jane Caller");
  EXPECT_EQ(pages[0].operatorHandle, "Sysop");
  EXPECT_EQ(pages[0].reason, "help me");
  EXPECT_EQ(pages[0].seconds, 30);
  EXPECT_EQ(pages[0].outcome, "answered");
  EXPECT_EQ(pages[0].from, "web");
  // Nothing here calls MarkPagesSeen: an answered page counts as seen by itself, unlike the missed
  // one in the next test.
  EXPECT_TRUE(pages[0].seen);

  const std::string log = run.Log();
  EXPECT_NE(log.find("following node 1 (pager1"), std::string::npos) << log;
  EXPECT_NE(log.find("node 1: Jane Caller is paging Sysop for 30 seconds: help me"), std::string::npos) << log;
  EXPECT_NE(log.find("node 1: the page was answered from web"), std::string::npos) << log;
  EXPECT_NE(log.find("node 1 ended with exit code 0"), std::string::npos) << log;
  // The newline limits the search to a line ending in the typed word; the word within a longer
  // line does not count. The reason, also typed, is logged on purpose, as checked above.
  EXPECT_EQ(log.find("vireo\n"), std::string::npos) << "a key typed is never logged";
}

TEST(HubDoor, ACountdownThatRunsOutIsNotAnsweredAndStaysMarkedUntilSeen) {
  Place place;
  HubRun run({place.consoles}, place.dir + "/pages.jsonl");
  ASSERT_TRUE(run.hub) << run.error;
  // The machine's clock runs 30 times as fast, so a page of 30 seconds, the length seen in the
  // test above, runs out in about one.
  Door door(place, place.Socket(), {"VIREO_CLOCK_RATE=30"});
  ASSERT_TRUE(WaitNode(*run.hub, "1", [](const Node& n) { return !n.caller.empty(); }));
  Type(*run.hub, "1", "2vireo\rfiles\r");
  ASSERT_TRUE(run.recorder.WaitFor(Event::Kind::kPaging));
  const std::optional<Event> missed = run.recorder.WaitFor(Event::Kind::kNotAnswered);
  ASSERT_TRUE(missed) << door.process().Output();
  EXPECT_EQ(missed->node.operatorHandle, "Co-Sysop");
  EXPECT_EQ(StateText(missed->node), "Not answered");
  const std::optional<Event> ended = run.recorder.WaitFor(Event::Kind::kDoorEnded);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->node.state, Node::State::kEnded);
  EXPECT_EQ(run.recorder.Count(Event::Kind::kAnswered), 0);

  std::vector<vnode::hub::PageRecord> pages = run.hub->Pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].outcome, "not-answered");
  EXPECT_FALSE(pages[0].seen) << "a missed page is marked";
  run.hub->MarkPagesSeen();
  // Asks the hub for the list again, because the vector above is a copy taken before the pages
  // were marked.
  EXPECT_TRUE(run.hub->Pages()[0].seen);
  EXPECT_NE(run.Log().find("node 1: the page was not answered"), std::string::npos) << run.Log();

  // A hub started again reads the same list back.
  run.hub.reset();
  // The first hub and the door are both gone, so this hub can know of the page only from the file.
  // That the page is still marked as seen shows that marking it is saved too.
  HubRun again({place.consoles}, place.dir + "/pages.jsonl");
  ASSERT_TRUE(again.hub) << again.error;
  pages = again.hub->Pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].outcome, "not-answered");
  EXPECT_TRUE(pages[0].seen);
}

// The old key message of attach (three bytes) is attach's; the source byte
// says where any other key came from.
TEST(HubDoor, AKeyWithoutASourceIsAttachsAndAnswersFromThere) {
  Place place;
  HubRun run({place.consoles}, "");
  ASSERT_TRUE(run.hub) << run.error;
  Door door(place, place.Socket());
  ASSERT_TRUE(WaitNode(*run.hub, "1", [](const Node& n) { return !n.caller.empty(); }));
  // The viewer speaks to the door's own socket, next to the hub, so its keys do not pass through
  // the hub; the hub learns of the answer and where it came from through the door.
  test_support::ConsoleViewer viewer(place.Socket());
  ASSERT_TRUE(viewer.Connected());
  viewer.Type("3vireo\rmodem\r");
  ASSERT_TRUE(run.recorder.WaitFor(Event::Kind::kPaging));
  EXPECT_TRUE(viewer.WaitEvent("page 1 3 Tech")) << "watch's event is still sent: " << viewer.Events();
  viewer.Key(kAnswerChar, kAnswerScan);
  const std::optional<Event> answered = run.recorder.WaitFor(Event::Kind::kAnswered);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->from, "attach");
  EXPECT_EQ(door.process().Wait(), 0);
  EXPECT_TRUE(viewer.WaitEnded());
}

// A hub that comes while the door pages hears of the page at once, as news.
TEST(HubDoor, AHubThatComesLaterGetsTheCurrentStateAtOnce) {
  Place place({"--name", "Late Larry"});
  Door door(place, place.Socket());
  // The socket must exist before the viewer below can connect to it.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(place.Socket()); })) << door.process().Output();
  test_support::ConsoleViewer caller(place.Socket());
  ASSERT_TRUE(caller.Shows("Chose A Numba")) << caller.Screen();
  caller.Type("1vireo\rlate\r");
  // Spelt as the door shows it, so leave the spelling alone. Seeing the countdown proves that the
  // page began before there was a hub.
  ASSERT_TRUE(caller.Shows("Secs Reamaining")) << caller.Screen();

  HubRun run({place.consoles}, place.dir + "/pages.jsonl");
  ASSERT_TRUE(run.hub) << run.error;
  const std::optional<Event> started = run.recorder.WaitFor(Event::Kind::kDoorStarted);
  ASSERT_TRUE(started);
  // The start event already carries the running page, yet a paging event of its own must follow,
  // and exactly one, so that listeners for pages are told as well.
  EXPECT_EQ(started->node.state, Node::State::kPaging);
  EXPECT_EQ(started->node.caller, "Late Larry");
  EXPECT_EQ(started->node.reason, "late");
  const std::optional<Event> paging = run.recorder.WaitFor(Event::Kind::kPaging);
  ASSERT_TRUE(paging) << "a page still counting down is news";
  EXPECT_EQ(run.recorder.Count(Event::Kind::kPaging), 1);
  ASSERT_EQ(run.hub->Pages().size(), 1u);
  // A page is listed from its start as pending, and the same entry takes its outcome later: index
  // 0 reads "answered" at the end of this test.
  EXPECT_EQ(run.hub->Pages()[0].outcome, "pending");

  ASSERT_TRUE(run.hub->Answer("1", Source::kNotification));
  const std::optional<Event> answered = run.recorder.WaitFor(Event::Kind::kAnswered);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->from, "notification");
  EXPECT_EQ(door.process().Wait(), 0);
  ASSERT_TRUE(run.recorder.WaitFor(Event::Kind::kDoorEnded));
  EXPECT_EQ(run.hub->Pages()[0].outcome, "answered");
  EXPECT_EQ(run.hub->Pages()[0].from, "notification");
}

TEST(HubDoor, TheSysopsChatBeginsAndEndsAndScreensComeOnlyWhileWatched) {
  Place place;
  HubRun run({place.consoles}, "");
  ASSERT_TRUE(run.hub) << run.error;
  Door door(place, place.Socket());
  ASSERT_TRUE(WaitNode(*run.hub, "1", [](const Node& n) { return !n.caller.empty(); }));
  EXPECT_EQ(run.recorder.Screens(), 0) << "nobody watches: no screens";
  EXPECT_FALSE(run.hub->ScreenOf("1"));

  run.hub->WatchScreen("1", true);
  ASSERT_TRUE(WaitUntil([&] {
    // Empty until the first screen has come, hence the test of s before its cells are read.
    auto s = run.hub->ScreenOf("1");
    return s && ScreenText(*s).find("Chose A Numba") != std::string::npos;
  }));
  EXPECT_GT(run.recorder.Screens(), 0);
  EXPECT_EQ(run.hub->ScreenOf("1")->rows, 25);
  EXPECT_EQ(run.hub->ScreenOf("1")->cells.size(), 25u * 80u);

  // A function key has no character, so the character is 0 and the scan code alone tells the key.
  // The same key starts the chat and ends it.
  ASSERT_TRUE(run.hub->SendKey("1", 0, 59, Source::kWeb));  // F1
  const std::optional<Event> begun = run.recorder.WaitFor(Event::Kind::kChatBegun);
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->node.state, Node::State::kChat);
  ASSERT_TRUE(run.hub->SendChatLine("1", "hello caller", Source::kWeb));
  ASSERT_TRUE(WaitUntil([&] {
    auto s = run.hub->ScreenOf("1");
    return s && ScreenText(*s).find("hello caller") != std::string::npos;
  }));
  ASSERT_TRUE(run.hub->SendKey("1", 0, 59, Source::kWeb));  // F1 again
  const std::optional<Event> chatEnded = run.recorder.WaitFor(Event::Kind::kChatEnded);
  ASSERT_TRUE(chatEnded);
  EXPECT_EQ(chatEnded->node.state, Node::State::kWaiting);

  run.hub->WatchScreen("1", false);
  // Checked at once, without waiting: when watching stops the hub gives out no screen, not even
  // the last one it had.
  EXPECT_FALSE(run.hub->ScreenOf("1"));
  ASSERT_TRUE(run.hub->SendKey("1", 0, 45, Source::kWeb));  // Alt-X
  EXPECT_EQ(door.process().Wait(), 0);
  ASSERT_TRUE(run.recorder.WaitFor(Event::Kind::kDoorEnded));
}

// vireo-node as the BBS with a telnet caller: the line and the caller's
// address are told, and who takes the caller after the door.
TEST(HubDoor, ATelnetCallerOfVireoNodeRunShowsItsLineAndAddress) {
  Place place;
  // The hub follows the node directory here, not the console directory the other tests use, and
  // finds the door that vireo-node starts there.
  HubRun run({place.node}, "");
  ASSERT_TRUE(run.hub) << run.error;
  test_support::ProcessOptions o;
  // Port 0 lets the system choose a free port, which the test then reads from the program's
  // output.
  o.argv = {VNODE_BIN, "run", place.node, "pager1", "--listen", "127.0.0.1:0", "--hangup-after", "0"};
  o.env = test_support::ProgramEnvironment(
      {"VIREO_AUDIO=none", "VIREO_CLOCK_RATE=10", "PATH=" + std::string(PAGER_BIN_DIR) + ":/usr/bin:/bin"});
  o.out = o.err = test_support::Stream::Collect();
  test_support::Process bbs(o);
  ASSERT_TRUE(bbs.WaitOutput("waiting for a telnet caller on")) << bbs.Output();
  const std::string out = bbs.Output();
  // The 10 skips the address and colon just searched for, so stoi starts at the port and stops at
  // the first character that is not a digit.
  const int port = std::stoi(out.substr(out.find("127.0.0.1:") + 10));
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  // Overwrites the server's address in a with this end of the connection, whose port the system
  // chose on connect. That is the address the server sees as its caller's, so it can only be built
  // after connecting.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string callerAddress = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  const std::optional<Node> n = WaitNode(*run.hub, "1", [](const Node& x) { return !x.line.empty(); });
  ASSERT_TRUE(n) << bbs.Output();
  EXPECT_EQ(n->line, "telnet");
  EXPECT_EQ(n->address, callerAddress);
  EXPECT_TRUE(n->bbsIsUs);
  const char enter = '\r';
  // With MSG_NOSIGNAL a connection already closed makes send fail, and the check with it, instead
  // of ending the test program with SIGPIPE.
  ASSERT_EQ(send(fd, &enter, 1, MSG_NOSIGNAL), 1);  // Enter at the menu ends the door
  const std::optional<Event> ended = run.recorder.WaitFor(Event::Kind::kDoorEnded);
  ASSERT_TRUE(ended) << bbs.Output();
  EXPECT_EQ(ended->node.state, Node::State::kEnded);
  close(fd);
  EXPECT_EQ(bbs.Wait(), 0) << bbs.Output();
}

}  // namespace
}  // namespace hub_test
