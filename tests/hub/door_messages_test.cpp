// What DoorLink makes of a door's messages, the odd and the broken ones
// included, and how the hub keeps the nodes another hub publishes.
#include <sys/socket.h>

#include "platform/remote/protocol.h"
#include "tests/hub/hub_fixture.h"
#include "tools/vireo-node/hub/door_link.h"

namespace hub_test {
namespace {

using vnode::hub::DoorLink;

// Each field is followed by a zero byte, the last one included, so Msg('S', {"a=1"}) gives the
// five bytes S, a, =, 1, 0. An empty list gives the type byte alone.
std::vector<uint8_t> Msg(char type, const std::vector<std::string>& fields) {
  std::vector<uint8_t> m{static_cast<uint8_t>(type)};
  for (const std::string& f : fields) {
    m.insert(m.end(), f.begin(), f.end());
    m.push_back(0);
  }
  return m;
}

// A link on one end of a socket pair; the test is the door on the other.
struct Linked {
  int door = -1;
  std::unique_ptr<DoorLink> link;
  std::vector<Event> events;
  bool screen = false;
  // sv[0] goes into the link's Fd and sv[1] stays with the test, which closes it in the
  // destructor. SOCK_SEQPACKET keeps message boundaries, so one recv yields one whole message and
  // two sends do not run together.
  Linked() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    door = sv[1];
    link = std::make_unique<DoorLink>("5", "here", 5, "/x/console-5.sock", pc::posix::Fd(sv[0]));
  }
  ~Linked() { close(door); }
  // Skips the socket and hands the bytes straight to the link. Events pile up in the same vector
  // from call to call, so a test that counts the events of one message has to clear it first.
  void Apply(const std::vector<uint8_t>& m) { link->Apply(m.data(), m.size(), events, screen); }
  // MSG_DONTWAIT makes this return "" when nothing is queued, where a blocking read would hang the
  // test. A message longer than 64 bytes would be cut, as a SEQPACKET read drops the rest.
  std::string Received() {
    char buf[64];
    const ssize_t n = recv(door, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
};

TEST(DoorMessages, TheLinkAsksForNoScreensAndSendsKeysWithTheirSource) {
  Linked l;
  // Sent on construction, before the test calls anything. It has to be read off first, or the next
  // Received() would return it in place of the key.
  EXPECT_EQ(l.Received(), "W");
  ASSERT_TRUE(l.link->SendKey('x', 45, Source::kMqtt));
  // Four bytes: K, the character, the scan code 45 as 0x2d, and 4 for Source::kMqtt.
  EXPECT_EQ(l.Received(), std::string("Kx\x2d\x04", 4));
  ASSERT_TRUE(l.link->WatchScreen(true));
  EXPECT_EQ(l.Received(), "V");
}

TEST(DoorMessages, TheDoorsPastComesBeforeItsStartAndMakesNoEvents) {
  Linked l;
  l.Apply(Msg('S', {"event=paging", "at=1000", "operator=2", "handle=@X0FTe@x0ach", "reason=why", "seconds=30",
                    "tune=/t.hsc", "started=1000", "replay=1"}));
  EXPECT_TRUE(l.events.empty());
  EXPECT_FALSE(l.link->started());
  l.Apply(Msg('I', {"program=pager2", "bbs=vireo-node", "node=5", "caller=Ann", "line=telnet", "address=192.0.2.1:7",
                    "timeleft=95"}));
  ASSERT_EQ(l.events.size(), 2u);
  EXPECT_EQ(l.events[0].kind, Event::Kind::kDoorStarted);
  EXPECT_EQ(l.events[1].kind, Event::Kind::kPaging);
  EXPECT_EQ(l.events[1].timeMs, 1000);
  const Node& n = l.link->node();
  // Both "@X0F" and "@x0a" are dropped, whatever the letter case. A code takes exactly two hex
  // digits, so the c after "@x0a" stays and "Te" and "ch" join up.
  EXPECT_EQ(n.operatorHandle, "Tech") << "without the colour codes";
  EXPECT_EQ(n.tunePath, "/t.hsc");
  EXPECT_TRUE(n.bbsIsUs);
  EXPECT_EQ(n.address, "192.0.2.1:7");
  EXPECT_EQ(n.timeLeft, 95);
  // The same page told again live is no news.
  l.Apply(Msg('S', {"event=paging", "at=1000", "started=1000"}));
  EXPECT_EQ(l.events.size(), 2u);
}

TEST(DoorMessages, TheTimeLeftIsNewsOnlyWhenItsMinuteChanges) {
  Linked l;
  // Sets the baseline at 125 seconds, which is minute 2. The loop clears the event of this start
  // before its first step.
  l.Apply(Msg('I', {"node=5", "timeleft=125"}));
  // Each step is measured against the one before it, in whole minutes: 124 and 120 are still
  // minute 2, 119 is minute 1, 60 stays there, 59 is minute 0. 359 is minute 5, so a rise is news
  // as well.
  const struct {
    const char* timeLeft;
    bool news;
  } steps[] = {{"124", false}, {"120", false}, {"119", true}, {"60", false}, {"59", true}, {"359", true}};
  for (const auto& s : steps) {
    l.events.clear();
    l.Apply(Msg('I', {"node=5", std::string("timeleft=") + s.timeLeft}));
    EXPECT_EQ(l.events.size(), s.news ? 1u : 0u) << s.timeLeft;
    // The exact seconds are stored on each step, even when no event is made.
    EXPECT_EQ(l.link->node().timeLeft, std::stoi(s.timeLeft));
  }
}

TEST(DoorMessages, BrokenMessagesChangeNothingTheyCannotSay) {
  Linked l;
  // Good values to compare with afterwards: node 5 and 100 seconds have to outlast all the broken
  // messages.
  l.Apply(Msg('I', {"node=5", "caller=Ann", "timeleft=100"}));
  l.events.clear();
  const std::vector<std::vector<uint8_t>> broken = {
      {},
      {'F', 25, 0, 0, 1, 3},                   // a screen without its cells
      {'F', 0, 0, 0, 1, 3},                    // no rows
      Msg('S', {"event=nonsense"}),            //
      Msg('S', {"no equals sign"}),            //
      Msg('I', {"node=999", "timeleft=12x"}),  // numbers that are not
      Msg('I', {"node=-3", "timeleft=99999999999999999999"}),
      {'Z', 1, 2, 3},
  };
  // Stops one short of the end, as the last entry, the unknown type, is applied separately below.
  // Writing k + 1 avoids the wrap that size() - 1 would have on an empty list.
  for (size_t k = 0; k + 1 < broken.size(); ++k) l.Apply(broken[k]);
  EXPECT_EQ(l.link->node().number, 5);
  EXPECT_EQ(l.link->node().timeLeft, 100);
  EXPECT_EQ(l.link->node().state, Node::State::kWaiting);
  EXPECT_FALSE(l.screen);
  // The streamed text is evaluated only when the check fails, which means there is an events[0] to
  // name.
  EXPECT_TRUE(l.events.empty()) << vnode::hub::EventName(l.events[0].kind);
  l.Apply(broken.back());  // an unknown type is let be
  EXPECT_TRUE(l.events.empty());
  l.Apply({'E', 1, 2});  // an end without its whole code is an end all the same
  ASSERT_EQ(l.events.size(), 1u);
  EXPECT_EQ(l.events[0].kind, Event::Kind::kDoorEnded);
  EXPECT_EQ(l.events[0].node.exitCode, -1);
}

TEST(DoorMessages, TextsAreCleanUtf8) {
  EXPECT_EQ(vnode::hub::CleanText("ok \xC3\xA4 \xE2\x96\x91"), "ok \xC3\xA4 \xE2\x96\x91");
  // Escape and delete are control characters and become question marks, while the printable rest
  // of the sequence stays.
  EXPECT_EQ(vnode::hub::CleanText("a\x1b[2Jb\x7f"), "a?[2Jb?");
  std::string replaced;
  // Six replacement characters, U+FFFD in UTF-8: one for the stray FF, two for C0 AF and three for
  // ED A0 80.
  for (int k = 0; k < 6; ++k) replaced += "\xEF\xBF\xBD";
  // A stray byte, an overlong form, a surrogate: each byte of them replaced.
  EXPECT_EQ(vnode::hub::CleanText("\xFF\xC0\xAF\xED\xA0\x80x"), replaced + "x");
  // "@Xc@" lacks two hex digits and the last "@X" has none left to read, so both stay as text.
  EXPECT_EQ(vnode::hub::WithoutColourCodes("@X07a@X0Fb@Xc@X"), "ab@Xc@X");
}

TEST(DoorMessages, AScreenIsKeptOnlyWhileWatched) {
  Linked l;
  std::vector<uint8_t> frame = {'F', 25, 3, 4, 1, 7};
  // 25 rows of 80 cells, each a character byte followed by its attribute byte, make 4000 bytes
  // after the six of the header.
  for (int i = 0; i < 25 * 80; ++i) frame.insert(frame.end(), {static_cast<uint8_t>('A' + i % 26), 0x1F});
  l.Apply(frame);
  EXPECT_FALSE(l.screen);
  EXPECT_FALSE(l.link->screen());
  l.link->WatchScreen(true);
  l.Apply(frame);
  ASSERT_TRUE(l.screen);
  const vnode::hub::Screen& s = *l.link->screen();
  EXPECT_EQ(s.rows, 25);
  EXPECT_EQ(s.cursorRow, 3);
  EXPECT_EQ(s.cursorColumn, 4);
  EXPECT_EQ(s.videoMode, 7);
  // Cell 27 holds 'A' + 27 % 26, which is 'B'. The character sits in the low byte and the
  // attribute in the high one, giving 0x1F42.
  EXPECT_EQ(s.cells[27], 'B' | 0x1F << 8);
}

// The bridge's nodes: kept beside this machine's, keys for them handed to
// the bridge, their pages in the list.
TEST(RemoteNodes, AreKeptAnsweredThroughTheBridgeAndRemoved) {
  HubRun run({}, "");
  ASSERT_TRUE(run.hub) << run.error;
  Node far;
  far.id = "far/2";
  far.host = "far";
  far.number = 2;
  far.caller = "Rem";
  run.hub->UpsertRemote(far);
  ASSERT_TRUE(run.recorder.WaitFor(Event::Kind::kDoorStarted, "far/2"));
  ASSERT_TRUE(run.hub->NodeById("far/2"));
  // The test did not set this flag on far; UpsertRemote marks the node itself.
  EXPECT_TRUE(run.hub->NodeById("far/2")->remote);
  EXPECT_FALSE(run.hub->SendKey("far/2", 'a', 0, Source::kWeb)) << "no bridge to take it";

  std::vector<std::string> sent;
  run.hub->SetRemoteKeySink([&](const std::string& id, uint8_t ch, uint8_t scan, Source source) {
    sent.push_back(id + " " + std::to_string(ch) + " " + std::to_string(scan) + " " +
                   std::string(vnode::hub::SourceName(source)));
    return true;
  });
  Event page;
  page.kind = Event::Kind::kPaging;
  page.node = far;
  page.node.state = Node::State::kPaging;
  page.node.operatorHandle = "Sysop";
  page.node.pageStartedMs = 5000;
  page.node.seconds = 30;
  run.hub->RemoteEvent(page);
  ASSERT_TRUE(run.recorder.WaitFor(Event::Kind::kPaging, "far/2"));
  ASSERT_TRUE(run.hub->Answer("far/2", Source::kWeb));
  // 32 is the space character and 57 its scan code. Without an answer sink, Answer falls back to
  // sending that key through the key sink.
  EXPECT_EQ(sent, std::vector<std::string>{"far/2 32 57 web"}) << "no answer sink: the answer key";
  // With an answer sink the answer goes as one, for the other hub to check
  // that its door still pages.
  std::vector<std::string> answers;
  run.hub->SetRemoteAnswerSink([&](const std::string& id, Source source) {
    answers.push_back(id + " " + std::string(vnode::hub::SourceName(source)));
    return true;
  });
  ASSERT_TRUE(run.hub->Answer("far/2", Source::kNotification));
  EXPECT_EQ(answers, std::vector<std::string>{"far/2 notification"});
  EXPECT_EQ(sent.size(), 1u) << "no key went with it";
  ASSERT_EQ(run.hub->Pages().size(), 1u);
  // Passing the answer on does not settle the page. It stays pending until the other hub reports
  // the outcome, as the next event does.
  EXPECT_EQ(run.hub->Pages()[0].outcome, "pending");

  Event answered = page;
  answered.kind = Event::Kind::kAnswered;
  answered.from = "mqtt";
  answered.node.state = Node::State::kAnswered;
  run.hub->RemoteEvent(answered);
  ASSERT_TRUE(run.recorder.WaitFor(Event::Kind::kAnswered, "far/2"));
  EXPECT_EQ(run.hub->Pages()[0].outcome, "answered");
  EXPECT_EQ(run.hub->Pages()[0].from, "mqtt");

  run.hub->RemoveRemote("far/2");
  ASSERT_TRUE(run.recorder.WaitFor(Event::Kind::kDoorEnded, "far/2"));
  EXPECT_TRUE(run.hub->Nodes().empty());
  // The key sink is still set here, so the refusal comes from the node being gone.
  EXPECT_FALSE(run.hub->SendKey("far/2", 'a', 0, Source::kWeb));
}

}  // namespace
}  // namespace hub_test
