// The door as a BBS and its sysop meet it: a telnet caller answered by
// vireo-node, a door started from a DOOR32.SYS drop file with the caller's
// socket inherited, and the local console published for a sysop elsewhere.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/bbs/bbs_support.h"
#include "tests/e2e/terminal.h"
#include "tests/pager/wav.h"
#include "tests/support/console_viewer.h"
#include "tests/support/files.h"

namespace {

using namespace bbs;

// Creates a node with vireo-node init and waits for it to finish. A failed init is recorded
// without stopping the test, and the path is returned all the same, so later failures may stem
// from the one reported here.
std::string MakeNode(const std::string& dir, const std::vector<std::string>& extra = {}) {
  std::string node = dir + "/node";
  std::vector<std::string> argv = {VireoNode(), "init", node};
  argv.insert(argv.end(), extra.begin(), extra.end());
  Child init(argv);
  if (init.Wait() != 0) ADD_FAILURE() << "vireo-node init " << node << ": " << init.Output();
  return node;
}

using test_support::ReadFile;

using Viewer = test_support::ConsoleViewer;

// Runs `vireo-node run NODE pagerN --listen` and dials in as the caller.
struct ListenRun {
  // Members are destroyed in reverse order: the caller hangs up and its reader thread ends before
  // the Child object goes.
  std::unique_ptr<Child> bbs;
  std::unique_ptr<TelnetCaller> caller;
  // Port 0 lets the system choose a free port, so runs side by side do not collide; the real
  // number is then read from the program's output. The checks are EXPECT_ because googletest's
  // ASSERT_ macros cannot be used in a constructor, so a failed start shows up again in the test's
  // first WaitFor.
  ListenRun(const std::string& node, int pager, const std::vector<std::string>& env = {"VIREO_CLOCK_RATE=20"}) {
    bbs = std::make_unique<Child>(std::vector<std::string>{VireoNode(), "run", node, "pager" + std::to_string(pager),
                                                           "--listen", "127.0.0.1:0", "--hangup-after", "20"},
                                  env);
    EXPECT_TRUE(bbs->WaitOutput("waiting for a telnet caller on")) << bbs->Output();
    int port = ParsePort(bbs->Output());
    int fd = TelnetCaller::Dial(port);
    EXPECT_GE(fd, 0);
    caller = std::make_unique<TelnetCaller>(fd);
  }
};

// Lets a page run out unanswered. The menu choice is a single key, while the password and the
// reason end with a carriage return. The caller must come back to the BBS on the same connection,
// and the BBS must report one more page in the node's record.
TEST(BbsRun, TelnetCallerPagesAndIsGreetedBackAtTheBbs) {
  std::string dir = TempDir();
  std::string node = MakeNode(dir);
  ListenRun run(node, 1);
  TelnetCaller& c = *run.caller;
  ASSERT_TRUE(c.WaitFor("Chose A Numba")) << c.Received();
  c.Send("1");
  ASSERT_TRUE(c.WaitFor("Password"));
  c.Send("vireo\r");
  ASSERT_TRUE(c.WaitFor("Reason"));
  c.Send("help me\r");
  // Allows 20 seconds instead of the default 10, since the whole countdown has to pass first.
  ASSERT_TRUE(c.WaitFor("No response!!!", 20s)) << c.Received();
  ASSERT_TRUE(c.WaitFor("back at the BBS")) << c.Received();
  EXPECT_FALSE(c.Closed()) << "the door took the caller's line down with it";
  ASSERT_TRUE(run.bbs->WaitOutput("paged            0 -> 1")) << run.bbs->Output();
  EXPECT_NE(run.bbs->Output().find("the door ended with exit code 0"), std::string::npos);
  c.Send("x");
  ASSERT_TRUE(c.WaitFor("Goodbye!"));
  EXPECT_EQ(run.bbs->Wait(), 0) << run.bbs->Output();
  // Polled, because the reader thread may notice the end of the connection a little after the
  // process has been reaped.
  EXPECT_TRUE(WaitUntil([&] { return c.Closed(); }));
}

// The BBS's greeting leaves the caller's cursor on row 4. A terminal of the
// xterm family does not home on ESC [2J; the menu is drawn from row 1 all
// the same, with the names inside the box.
TEST(BbsRun, AnXtermCallerSeesTheMenuWhereItBelongsAfterTheGreeting) {
  std::string dir = TempDir();
  std::string node = MakeNode(dir);
  ListenRun run(node, 1);
  TelnetCaller& c = *run.caller;
  // This sequence puts the cursor at row 18, column 54. Waiting for it, rather than for a word of
  // the menu, means the drawing before it has arrived when the bytes are replayed below.
  ASSERT_TRUE(c.WaitFor("\x1b[18;54H")) << "the door waits in the choice box: " << c.Received();
  e2e::AnsiTerminal xterm(25, e2e::AnsiTerminal::Family::kXterm);
  // Replays the whole session from the greeting on, so the emulated cursor is where a real
  // caller's would be when the menu starts to draw.
  xterm.Receive(c.Received());
  EXPECT_NE(xterm.Row(1).find("\u2591\u2591\u2592\u2592\u2593\u2593"), std::string::npos) << xterm.Text();
  EXPECT_EQ(xterm.Text().find("Welcome to the Vireo BBS stand-in"), std::string::npos) << xterm.Text();
  const struct {
    int row;
    const char* name;
  } handles[] = {{14, "Sysop"}, {15, "Co-Sysop"}, {16, "Tech"}};
  // Pads each name to exactly 8 characters: "Tech" becomes "Tech" and four spaces, "Co-Sysop"
  // already fills the field. A name shifted by one column, or leftovers behind a short one, would
  // fail the comparison.
  for (const auto& h : handles)
    EXPECT_EQ(e2e::Columns(xterm.Row(h.row), 22, 8), (h.name + std::string(8, ' ')).substr(0, 8)) << xterm.Text();
  // The width of 16 counts characters and not bytes: the box line is one character but three bytes
  // in UTF-8, followed by a space and the 14 characters of the prompt.
  EXPECT_EQ(e2e::Columns(xterm.Row(18), 36, 16), "\u2502 Chose A Numba!") << xterm.Text();
  c.Send("\r");
  ASSERT_TRUE(c.WaitFor("back at the BBS"));
  c.Send("x");
  EXPECT_EQ(run.bbs->Wait(), 0);
}

TEST(BbsRun, DoorFromDoor32WithTheCallersSocketLeavesThemConnected) {
  std::string dir = TempDir();
  std::string pagerDir = MakeNode(dir);  // its sample page.ini
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(lfd, 1);
  socklen_t len = sizeof a;
  // The bind above left the port at 0, so the system picked one; getsockname fetches it for the
  // caller to dial.
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  // Dialling before accept works in one thread because the kernel completes the connection in the
  // listen backlog.
  TelnetCaller caller(TelnetCaller::Dial(ntohs(a.sin_port)));
  int bbsSide = accept(lfd, nullptr, nullptr);  // inheritable, as a BBS hands it on
  ASSERT_GE(bbsSide, 0);
  close(lfd);

  std::string drop = dir + "/door32.sys";
  // The second line is the descriptor number itself, which is why the socket has to be accepted
  // before the file is written. The last line is the node number.
  std::ofstream(drop) << "2\r\n"
                      << bbsSide << "\r\n38400\r\nTest BBS 1.0\r\n17\r\nJane Real\r\nJaney\r\n50\r\n30\r\n1\r\n4\r\n";
  std::string tmp = dir + "/tmp";
  mkdir(tmp.c_str(), 0700);
  std::string run = dir + "/run";
  mkdir(run.c_str(), 0700);
  // TMPDIR and XDG_RUNTIME_DIR point into the test's own directory, so whatever the run leaves
  // behind can be found there. The last argument hands over bbsSide under the same number as in
  // the drop file.
  Child door({VireoNode(), "door32", drop, Pager(3), "--pager-dir", pagerDir},
             {"VIREO_CLOCK_RATE=20", "TMPDIR=" + tmp, "XDG_RUNTIME_DIR=" + run}, "", bbsSide);
  ASSERT_TRUE(caller.WaitFor("Chose OP to page")) << caller.Received() << door.Output();
  caller.Send("2");
  ASSERT_TRUE(caller.WaitFor("Password"));
  caller.Send("vireo\r");
  ASSERT_TRUE(caller.WaitFor("Reason"));
  caller.Send("files\r");
  ASSERT_TRUE(caller.WaitFor("No response!!!", 20s)) << caller.Received();
  EXPECT_EQ(door.Wait(), 0) << door.Output();
  // The BBS carries on with its caller.
  const char back[] = "\r\nBack at the test BBS.\r\n";
  // Both processes share one connection, and a shutdown by the door would have ended it for the
  // test as well. Sending after the door has exited shows that it merely let go of its copy.
  ASSERT_EQ(send(bbsSide, back, sizeof back - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof back - 1));
  EXPECT_TRUE(caller.WaitFor("Back at the test BBS."));
  EXPECT_FALSE(caller.Closed());
  close(bbsSide);
  // The shell test succeeds when ls -A prints nothing, so hidden entries count as leftovers too.
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + tmp + ")\"").c_str()), 0) << "the temporary node was left behind";
}

// A caller on the door's standard input and output: one end of a socket
// pair, read on a thread of its own.
class StdioCaller {
 public:
  StdioCaller() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line_) != 0) throw std::runtime_error("socketpair");
    reader_ = std::thread([this] {
      char buf[4096];
      for (ssize_t n; (n = read(line_[0], buf, sizeof buf)) > 0;) {
        std::lock_guard<std::mutex> g(m_);
        seen_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~StdioCaller() { HangUp(); }
  // The door's end, for its standard input and output; once the door has
  // it, Answered lets go of it here.
  int DoorSide() const { return line_[1]; }
  void Answered() {
    if (line_[1] >= 0) close(line_[1]);
    line_[1] = -1;
  }
  bool Saw(const std::string& text) {
    return WaitUntil(
        [&] {
          std::lock_guard<std::mutex> g(m_);
          return seen_.find(text) != std::string::npos;
        },
        10s);
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(line_[0], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Pages operator 1 with the sample page.ini's password, as far as the
  // countdown; false at the first step the door did not answer.
  bool PagesOperatorOne() {
    for (const auto& [keys, answer] : {std::pair<std::string, std::string>{"1", "Password"},
                                       {"vireo\r", "Reason"},
                                       {"need help\r", "Secs Reamaining"}}) {
      Type(keys);
      if (!Saw(answer)) return false;
    }
    return true;
  }
  // Ends the line; everything the caller was sent.
  std::string HangUp() {
    if (line_[0] >= 0) {
      shutdown(line_[0], SHUT_RDWR);
      reader_.join();
      close(line_[0]);
      line_[0] = -1;
    }
    Answered();
    std::lock_guard<std::mutex> g(m_);
    return seen_;
  }

 private:
  int line_[2] = {-1, -1};
  std::mutex m_;
  std::string seen_;
  std::thread reader_;
};

// A door32 run with the caller on the door's stdio: a pager directory
// with the samples, a DOOR32.SYS of node 3, and directories of the run's
// own for the temporary node and the consoles.
struct StdioRun {
  std::string dir = TempDir();
  std::string pagerDir = MakeNode(dir);  // its sample page.ini and TUNES
  std::string run = dir + "/run", tmp = dir + "/tmp";
  std::string drop = dir + "/door32.sys";
  std::vector<std::string> env = {"VIREO_CLOCK_RATE=4", "TMPDIR=" + tmp, "XDG_RUNTIME_DIR=" + run};
  StdioCaller caller;

  StdioRun() {
    mkdir(run.c_str(), 0700);
    mkdir(tmp.c_str(), 0700);
    std::ofstream(drop) << "2\r\n0\r\n38400\r\nTest BBS 1.0\r\n17\r\nJane Real\r\nJaney\r\n50\r\n30\r\n1\r\n3\r\n";
  }
  // The caller pages operator 1, the watcher hears it, and the sysop
  // answers it on the attached terminal: the door ends with 0, the page
  // answered, and the line is hung up.
  void PageAndAnswer(Child& door, Child& watch, PtyProgram& sysop) {
    ASSERT_TRUE(caller.PagesOperatorOne()) << caller.HangUp();
    EXPECT_TRUE(watch.WaitOutput("*** node 3: the caller is paging operator 1 (Sysop) ***")) << watch.Output();
    sysop.Type(" ");  // answers the page
    EXPECT_EQ(door.Wait(), 0) << door.Output();
    EXPECT_TRUE(sysop.WaitOutput("the door has ended"));
    EXPECT_EQ(caller.HangUp().find("No response!!!"), std::string::npos) << "the page was answered";
  }
  // vireo-node door32 with pager1, the caller on its stdio.
  std::unique_ptr<Child> Start() {
    auto door = std::make_unique<Child>(
        std::vector<std::string>{VireoNode(), "door32", drop, Pager(1), "--pager-dir", pagerDir, "--line", "stdio"},
        env, "", -1, caller.DoorSide());
    caller.Answered();
    return door;
  }
};

// A caller on the door's stdio, as a BBS that runs doors on the caller's
// standard input and output starts them: the door has no terminal, and the
// sysop answers the page through the console it publishes, with the very
// command vireo-node prints. The tune of page.ini's C:\ path is found in the
// pager directory and heard.
TEST(DropFileRun, StdioCallerIsAnsweredThroughThePublishedConsole) {
  StdioRun r;
  const std::string &dir = r.dir, &run = r.run, &tmp = r.tmp;
  StdioCaller& caller = r.caller;
  r.env.push_back("VIREO_AUDIO=wav:" + dir + "/page.wav");
  Child watch({VireoNode(), "watch"}, r.env);
  ASSERT_TRUE(watch.WaitOutput("watching the doors of " + run + "/vireo")) << watch.Output();

  std::unique_ptr<Child> started = r.Start();
  Child& door = *started;
  ASSERT_TRUE(caller.Saw("Chose A Numba")) << door.Output();
  // The command, exactly as printed on stderr.
  const std::string said = "vireo-node door32: the door's console, to answer a page or chat: ";
  ASSERT_TRUE(door.WaitOutput(said)) << door.Output();
  const std::string out = door.Output();
  const size_t from = out.find(said) + said.size();
  const std::string command = out.substr(from, out.find('\n', from) - from);
  EXPECT_EQ(command, VireoNode() + " attach " + run + "/vireo/console-3.sock");
  PtyProgram sysop({"/bin/sh", "-c", command});
  ASSERT_TRUE(sysop.WaitOutput("Numba")) << "the attached terminal shows the menu";

  r.PageAndAnswer(door, watch, sysop);
  EXPECT_NE(access((run + "/vireo/console-3.sock").c_str(), F_OK), 0) << "the door left its socket behind";
  struct stat st;
  ASSERT_EQ(stat((run + "/vireo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + tmp + ")\"").c_str()), 0) << "the temporary node was left behind";

  // The operator's tune was heard: its DOS path found the pager directory's
  // TUNES\, not the temporary node.
  const pager_test::Recording page = pager_test::ReadWav(ReadFile(dir + "/page.wav"));
  ASSERT_GT(page.Seconds(), 0.5) << "no recording of the page";
  EXPECT_GT(page.Level(0.0, page.Seconds()), 100.0) << "the page was silent";
}

// Someone else made the drop-file console directory first (here: a link in
// its place): the door's console goes in a directory of its own, and the
// commands vireo-node names hear the page and answer it there.
TEST(DropFileRun, AConsoleInADirectoryOfItsOwnIsWatchedAndAnsweredThere) {
  StdioRun r;
  const std::string& dir = r.dir;
  mkdir((dir + "/elsewhere").c_str(), 0700);
  ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), (r.run + "/vireo").c_str()), 0);
  std::unique_ptr<Child> started = r.Start();
  Child& door = *started;
  StdioCaller& caller = r.caller;
  ASSERT_TRUE(caller.Saw("Chose A Numba")) << door.Output();

  // "... goes in DIR instead, made for this run (PROGRAM watch DIR hears its pages)"
  const std::string said = " instead, made for this run (";
  ASSERT_TRUE(door.WaitOutput(" hears its pages)\n")) << door.Output();
  const std::string out = door.Output();
  const size_t in = out.rfind(" goes in ", out.find(said)) + 9;
  const std::string own = out.substr(in, out.find(said) - in);
  const size_t from = out.find(said) + said.size();
  const std::string watchCommand = out.substr(from, out.find(" hears its pages)", from) - from);
  EXPECT_EQ(watchCommand, VireoNode() + " watch " + own);
  Child watch({"/bin/sh", "-c", watchCommand}, r.env);
  ASSERT_TRUE(watch.WaitOutput("watching the doors of " + own)) << watch.Output();
  PtyProgram sysop({VireoNode(), "attach", "--node", "3", own});
  ASSERT_TRUE(sysop.WaitOutput("Numba")) << "the attached terminal shows the menu";

  r.PageAndAnswer(door, watch, sysop);
  EXPECT_NE(access(own.c_str(), F_OK), 0) << own << " was left behind";
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + dir + "/elsewhere)\"").c_str()), 0) << "the link was followed";
}

TEST(PublishedConsole, SysopElsewhereSeesTheCountdownAndAnswersThePage) {
  std::string dir = TempDir();
  std::string node = MakeNode(dir);
  ListenRun run(node, 1, {"VIREO_CLOCK_RATE=4"});
  TelnetCaller& c = *run.caller;
  ASSERT_TRUE(c.WaitFor("Chose A Numba"));
  Viewer sysop(node + "/console-1.sock");
  ASSERT_TRUE(sysop.Connected());
  ASSERT_TRUE(sysop.Shows("Chose A Numba"));
  c.Send("2");
  ASSERT_TRUE(c.WaitFor("Password"));
  c.Send("vireo\r");
  ASSERT_TRUE(c.WaitFor("Reason"));
  c.Send("help\r");
  ASSERT_TRUE(sysop.Shows("Secs Reamaining: 2")) << sysop.Screen();
  EXPECT_NE(sysop.Events().find("page 1 2 Co-Sysop"), std::string::npos) << sysop.Events();
  sysop.Key(' ', 57);  // answers the page
  EXPECT_TRUE(WaitUntil([&] { return sysop.Ended(); }));
  // The BBS's chat with the caller follows, on a console of its own at the
  // same place; Alt-X ends it.
  std::unique_ptr<Viewer> chat;
  ASSERT_TRUE(WaitUntil([&] {
    chat = std::make_unique<Viewer>(node + "/console-1.sock");
    return chat->Connected() && chat->Shows("Alt-X ends the chat", 1s);
  })) << run.bbs->Output();
  chat->Key(0, 45);
  ASSERT_TRUE(c.WaitFor("back at the BBS", 15s)) << c.Received();
  EXPECT_EQ(c.Received().find("No response!!!"), std::string::npos);
  c.Send("x");
  EXPECT_EQ(run.bbs->Wait(), 0);
  EXPECT_NE(run.bbs->Output().find("paged            0 -> 1"), std::string::npos) << run.bbs->Output();
}

TEST(PublishedConsole, SysopElsewhereChatsWithTheCaller) {
  std::string dir = TempDir();
  std::string node = MakeNode(dir);
  ListenRun run(node, 2);
  TelnetCaller& c = *run.caller;
  // The second pager writes this prompt with a small "a", and the search is case-sensitive, so the
  // text of the other tests would not match.
  ASSERT_TRUE(c.WaitFor("Chose a Numba"));
  Viewer sysop(node + "/console-1.sock");
  ASSERT_TRUE(sysop.Shows("Chose a Numba"));
  sysop.Key(0, 59);  // F1
  ASSERT_TRUE(c.WaitFor("This is Sysop, How can I help you?")) << c.Received();
  // Checks one direction at a time: the sysop's typing must reach the caller's line, then the
  // caller's must reach the published screen.
  sysop.Type("hi there");
  ASSERT_TRUE(c.WaitFor("hi there"));
  c.Send("hello sysop");
  ASSERT_TRUE(sysop.Shows("hello sysop")) << sysop.Screen();
  sysop.Key(0, 59);  // F1 ends the chat
  ASSERT_TRUE(c.WaitFor("Ending Chat."));
  c.Send("\r");  // Enter at the menu ends the door
  ASSERT_TRUE(c.WaitFor("back at the BBS")) << c.Received();
  c.Send("x");
  EXPECT_EQ(run.bbs->Wait(), 0);
  EXPECT_NE(run.bbs->Output().find("chat-flag        0 -> 1"), std::string::npos) << run.bbs->Output();
}

TEST(PublishedConsole, AttachShowsTheConsoleAndDetachesOnCtrlBracket) {
  std::string dir = TempDir();
  std::string node = MakeNode(dir);
  ListenRun run(node, 1);
  ASSERT_TRUE(run.caller->WaitFor("Chose A Numba"));
  PtyProgram attach({VireoNode(), "attach", "--node", "1", node});
  EXPECT_TRUE(attach.WaitOutput("Numba"));
  // ESC O P is what an xterm sends for F1. The greeting at the caller's end shows that attach
  // turned the three bytes into one function key for the door.
  attach.Type("\x1bOP");  // F1 typed at the attached terminal
  EXPECT_TRUE(run.caller->WaitFor("This is Sysop, How can I help you?"));
  attach.Type("\x1d");  // Ctrl-]
  EXPECT_TRUE(attach.Exited());
  EXPECT_TRUE(attach.WaitOutput("detached; the door goes on"));
  // The door never saw the detach key and is still in its chat.
  run.caller->Send("still here");
  // Connects afresh after the detach. The caller's words on this screen show that the door is
  // still running and still takes input from the line.
  Viewer check(node + "/console-1.sock");
  EXPECT_TRUE(check.Shows("still here"));
}

// The attached terminal resized over and over, larger and smaller: the
// viewer draws the door's screen again each time, the keys still reach the
// door, and Ctrl-] still detaches.
TEST(PublishedConsole, AttachKeepsItsKeysThroughResizes) {
  std::string dir = TempDir();
  std::string node = MakeNode(dir);
  ListenRun run(node, 1);
  ASSERT_TRUE(run.caller->WaitFor("Chose A Numba"));
  PtyProgram attach({VireoNode(), "attach", "--node", "1", node});
  ASSERT_TRUE(attach.WaitOutput("Numba"));
  const struct { int rows, cols; } sizes[] = {{25, 81}, {24, 80}, {50, 132}, {10, 40}, {25, 79}, {30, 100}};
  auto storm = [&] {
    for (int round = 0; round < 5; ++round)
      for (const auto& z : sizes) attach.ResizeTerminal(z.rows, z.cols);
  };
  storm();
  const size_t before = attach.Output().size();
  attach.ResizeTerminal(25, 80);
  EXPECT_TRUE(WaitUntil([&] { return attach.Output().find("Numba", before) != std::string::npos; }))
      << "the screen drawn again at the new size";
  attach.Type("\x1bOP");  // F1
  ASSERT_TRUE(run.caller->WaitFor("This is Sysop, How can I help you?"));
  storm();
  attach.Type("typed after the storm");
  EXPECT_TRUE(run.caller->WaitFor("typed after the storm"));
  attach.Type("\x1d");  // Ctrl-]
  EXPECT_TRUE(attach.Exited());
  EXPECT_TRUE(attach.WaitOutput("detached; the door goes on"));
  run.caller->Send("still here");
  Viewer check(node + "/console-1.sock");
  EXPECT_TRUE(check.Shows("still here")) << "the door is still in its chat";
}

TEST(PublishedConsole, OnlyTheDoorsUserMayConnect) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::string dir = TempDir();
  std::string node = MakeNode(dir);
  // mkdtemp makes the directory accessible to its owner alone. Without this the other user would
  // fail on the way to the socket, and the test would say nothing about the socket's own
  // protection.
  chmod(dir.c_str(), 0755);
  ListenRun run(node, 1);
  ASSERT_TRUE(run.caller->WaitFor("Chose A Numba"));
  std::string path = node + "/console-1.sock";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first, because a process that has given up root may no longer change it. Exit
    // code 3 keeps a failed switch apart from the refused connection, which the parent expects as
    // 1.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // Uses _exit so that the forked copy runs neither the destructors of this test, which would
    // act on the parent's child process, nor the test program's exit handlers.
    _exit(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : 1);
  }
  int status;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1) << "another user could connect to the console";
  // The owner can still connect, so the refusal above was not due to a console that had stopped
  // answering.
  Viewer owner(path);
  EXPECT_TRUE(owner.Shows("Chose A Numba"));
}

constexpr uid_t kOtherUser = 65534;

// A console served by another user where a sysop's viewer looks (say they
// moved a directory on the way aside and put their own in its place). It
// answers like a door, a screen and a page, and tells the test the type of
// every packet a viewer sends it.
class ForeignConsole {
 public:
  // Forks a server that reports to the test through a pipe. The read end is non-blocking, so
  // Received can drain what is there and return. The constructor waits for the 'R' that means the
  // socket is listening; if the child exits early, that never comes and Ready() stays false.
  explicit ForeignConsole(const std::string& path) {
    if (pipe2(report_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) Serve(path);
    close(report_[1]);
    fcntl(report_[0], F_SETFL, O_NONBLOCK);
    ready_ = WaitUntil([&] { return Received().find('R') != std::string::npos; });
  }
  ~ForeignConsole() {
    // Serve has no way out of its loop, so it is killed; waitpid then reaps it before the pipe is
    // closed.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(report_[0]);
  }
  bool Ready() const { return ready_; }
  // 'R' once it listens, then the type byte of each packet it received.
  std::string Received() {
    // Adds the new bytes to those of earlier calls and returns them all, so a type seen once is
    // still found later.
    char buf[256];
    ssize_t n;
    while ((n = read(report_[0], buf, sizeof buf)) > 0) received_.append(buf, static_cast<size_t>(n));
    return received_;
  }

 private:
  // Runs in the forked child and does not return. It changes user before bind, so that both the
  // socket file and the serving process belong to the other user.
  [[noreturn]] void Serve(const std::string& path) {
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(3);
    int l = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 8) != 0) _exit(4);
    (void)!write(report_[1], "R", 1);
    std::vector<uint8_t> frame{'F', 25, 0, 0, 1, 3};
    const std::string text = "FAKE CONSOLE";
    // Fills 25 rows of 80 cells, a character and an attribute byte each: 4000 bytes after the six
    // of the header. The text repeats without a gap, so it stands at the very start of the screen
    // for a test to look for.
    for (int i = 0; i < 25 * 80; ++i) {
      frame.push_back(static_cast<uint8_t>(text[static_cast<size_t>(i) % text.size()]));
      frame.push_back(0x07);
    }
    const std::string page = "Ppage 1 2 Mallory";
    // Entry 0 is the listening socket and viewers follow from 1. New viewers are added after the
    // loop over the existing ones, so the vector does not grow while it is being walked.
    std::vector<struct pollfd> fds{{l, POLLIN, 0}};
    for (;;) {
      poll(fds.data(), fds.size(), -1);
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        uint8_t m[64];
        ssize_t n = recv(fds[i].fd, m, sizeof m, 0);
        // Passes on just the first byte, the packet's type; the socket type keeps packet
        // boundaries, so one recv is one packet.
        if (n > 0) (void)!write(report_[1], m, 1);
        // poll skips negative descriptors, so a viewer that has gone no longer wakes the loop, and
        // the indexes of the others stay as they are.
        if (n <= 0) fds[i].fd = -1;
      }
      if (fds[0].revents & POLLIN) {
        int v = accept(l, nullptr, nullptr);
        send(v, frame.data(), frame.size(), MSG_NOSIGNAL);
        send(v, page.data(), page.size(), MSG_NOSIGNAL);
        fds.push_back({v, POLLIN, 0});
      }
    }
  }
  pid_t pid_ = -1;
  int report_[2] = {-1, -1};
  std::string received_;
  bool ready_ = false;
};

// A directory of the other user's, where they serve console-1.sock; it is
// removed with the test's temporary directory.
struct ForeignDirectory {
  ForeignDirectory() : top(TempDir()), theirs(top + "/consoles") {
    // Opens the top directory for passing through, as mkdtemp made it private; otherwise the other
    // user could not reach the directory that is theirs.
    chmod(top.c_str(), 0755);
    mkdir(theirs.c_str(), 0755);
    if (chown(theirs.c_str(), kOtherUser, kOtherUser) != 0) ADD_FAILURE() << "chown " << theirs;
  }
  ~ForeignDirectory() {
    std::error_code ec;
    // The form with an error code reports failure without throwing, which matters in a destructor.
    std::filesystem::remove_all(top, ec);
  }
  // The order counts: theirs is built from top in the constructor.
  std::string top, theirs;
};

TEST(PublishedConsole, AttachRefusesAConsoleOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Declared before the fake console so that it is destroyed after it: the server is killed first,
  // then its directory is removed.
  ForeignDirectory dir;
  const std::string path = dir.theirs + "/console-1.sock";
  ForeignConsole fake(path);
  ASSERT_TRUE(fake.Ready());
  PtyProgram attach({VireoNode(), "attach", path});
  const std::string refusal = path + " is served by uid 65534, neither you nor root; not attached";
  // Stops on the refusal or on the fake screen, whichever comes first, so a wrong attach fails
  // promptly; the checks below decide which of the two it was.
  EXPECT_TRUE(WaitUntil([&] {
    std::string out = attach.Output();
    return out.find(refusal) != std::string::npos || out.find("FAKE CONSOLE") != std::string::npos;
  }));
  // Typed whatever the outcome above: had attach connected after all, these keys would reach the
  // fake console as packets of type 'K'.
  attach.Type("my secret keys");
  ASSERT_TRUE(attach.Exited(5s));
  // Wants an ordinary exit with code 1; death by a signal would not count as a refusal.
  EXPECT_TRUE(WIFEXITED(attach.Status()) && WEXITSTATUS(attach.Status()) == 1) << attach.Status();
  EXPECT_NE(attach.Output().find(refusal), std::string::npos) << attach.Output();
  EXPECT_EQ(fake.Received().find('K'), std::string::npos) << "the other user's console got the sysop's keys";
}

TEST(PublishedConsole, WatchIgnoresAConsoleOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ForeignDirectory dir;
  ForeignConsole fake(dir.theirs + "/console-1.sock");
  ASSERT_TRUE(fake.Ready());
  Child watch({VireoNode(), "watch", dir.theirs});
  const std::string refusal = dir.theirs + "/console-1.sock is served by uid 65534, neither you nor root; not attached";
  // Either the refusal or a page notice ends the wait. The fake console sends its page as soon as
  // a viewer connects, so a watcher that accepted it would have something to show.
  EXPECT_TRUE(WaitUntil([&] {
    std::string out = watch.Output();
    return out.find(refusal) != std::string::npos || out.find("paging") != std::string::npos;
  }));
  EXPECT_NE(watch.Output().find(refusal), std::string::npos) << watch.Output();
  EXPECT_EQ(watch.Output().find("Mallory"), std::string::npos) << "a page of the other user's console was shown";
}

TEST(PublishedConsole, StaleSocketIsReplacedAndAForeignFileRefused) {
  std::string dir = TempDir();
  std::string node = MakeNode(dir);
  std::string path = node + "/console-1.sock";
  {
    // What a killed door leaves: a socket nobody listens on.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Closing a bound Unix socket does not remove its file, so the path stays behind and the door
    // finds it taken.
    close(fd);
  }
  {
    // The run has a block of its own, so its caller, viewer and process are gone before the path
    // is looked at and used again.
    ListenRun run(node, 1);
    ASSERT_TRUE(run.caller->WaitFor("Chose A Numba")) << run.bbs->Output();
    Viewer v(path);
    EXPECT_TRUE(v.Shows("Chose A Numba"));
    run.caller->Send("\r");
    ASSERT_TRUE(run.caller->WaitFor("back at the BBS"));
    run.caller->Send("x");
    EXPECT_EQ(run.bbs->Wait(), 0);
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "the door left its socket behind";

  std::ofstream(path) << "the sysop's notes";
  // Started without a caller, since the door is expected to give up at once. The last check then
  // reads the file back to show that it was neither replaced nor written to.
  Child door({VireoNode(), "run", node, "pager1"});
  EXPECT_EQ(door.Wait(), 1);  // the door's own exit code, passed on
  EXPECT_NE(door.Output().find("is not a socket; refusing to replace it"), std::string::npos) << door.Output();
  EXPECT_NE(door.Output().find("exit code 1"), std::string::npos) << door.Output();
  EXPECT_EQ(ReadFile(path), "the sysop's notes");
}

}  // namespace

namespace {

using namespace bbs;

// Reads the byte at offset 765 of the node's record, so the file must hold at least 766 bytes. A
// missing or short file gives 0xFF, which matches neither the 0 nor the 1 the test compares with.
uint8_t LocalFlagOf(const std::string& node) {
  const std::string rec = ReadFile(node + "/DOORS/VRDOOR.1");
  return rec.size() > 765 ? static_cast<uint8_t>(rec[765]) : 0xFF;
}

// A telnet run clears a local node's flag for the caller on the line, for
// that run only: the node is still a local one afterwards, also when the
// run was ended by a signal.
TEST(BbsRun, ATelnetRunLeavesTheNodesLocalFlagAsItWas) {
  for (bool signalled : {false, true}) {
    SCOPED_TRACE(signalled ? "ended by SIGTERM" : "ended by the caller");
    std::string dir = TempDir();
    std::string node = MakeNode(dir);
    // A new node starts as a local one. Without this check the last comparison could pass on a
    // flag that the run had never needed to put back.
    ASSERT_EQ(LocalFlagOf(node), 1);
    ListenRun run(node, 1);
    ASSERT_TRUE(run.caller->WaitFor("Chose A Numba")) << run.bbs->Output();
    EXPECT_EQ(LocalFlagOf(node), 0) << "the door has the caller on the line";
    if (signalled) {
      kill(run.bbs->Pid(), SIGTERM);
      // An end by a signal is expected as 128 plus its number, so SIGTERM, 15, gives 143.
      EXPECT_EQ(run.bbs->Wait(), 128 + SIGTERM) << run.bbs->Output();
    } else {
      run.caller->Send("\r");  // Enter at the menu ends the door
      ASSERT_TRUE(run.caller->WaitFor("back at the BBS"));
      run.caller->Send("x");
      EXPECT_EQ(run.bbs->Wait(), 0) << run.bbs->Output();
    }
    const std::string out = run.bbs->Output();
    EXPECT_NE(out.find("the node's local flag is cleared for this run"), std::string::npos) << out;
    EXPECT_NE(out.find("the node's local flag is set again"), std::string::npos) << out;
    EXPECT_EQ(LocalFlagOf(node), 1);
  }
}

// The temporary node of a drop-file run goes when the BBS lets go of the
// door with SIGHUP; vireo-node ends by the same signal.
TEST(DropFileRun, SighupRemovesTheTemporaryNode) {
  std::string dir = TempDir();
  std::string tmp = dir + "/tmp", run = dir + "/run";
  mkdir(tmp.c_str(), 0700);
  mkdir(run.c_str(), 0700);
  // An empty page.ini is enough here, because the program started as the door is a small script
  // and not one of the pagers.
  std::ofstream(dir + "/page.ini") << "";
  std::ofstream(dir + "/DOOR32.SYS")
      << "0\r\n0\r\n38400\r\nTest BBS\r\n1\r\nJane Real\r\nJaney\r\n50\r\n30\r\n1\r\n2\r\n";
  // The echo tells the test that the door is running. exec then puts sleep in the shell's place,
  // so the process stays there and outlasts the moment the signal is sent.
  std::ofstream(dir + "/door.sh") << "#!/bin/sh\necho the door started\nexec sleep 20\n";
  chmod((dir + "/door.sh").c_str(), 0755);
  Child door({VireoNode(), "door32", dir + "/DOOR32.SYS", dir + "/door.sh", "--pager-dir", dir},
             {"TMPDIR=" + tmp, "XDG_RUNTIME_DIR=" + run});
  ASSERT_TRUE(door.WaitOutput("the door started")) << door.Output();
  // Shows that the temporary node really is created in this directory; without it, the check for
  // an empty directory at the end would prove nothing.
  EXPECT_NE(std::system(("test -z \"$(ls -A " + tmp + ")\"").c_str()), 0) << "no temporary node while the door runs";
  kill(door.Pid(), SIGHUP);
  EXPECT_EQ(door.Wait(), 128 + SIGHUP) << door.Output();
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + tmp + ")\"").c_str()), 0) << "the temporary node was left behind";
}

// The sysop's Enter, typed before the door has taken its terminal, is the
// first key the door reads: at the menu it ends the door without a page.
// The terminal is handed over as a program that opens a pseudo-terminal for
// its child does, as the child's standard streams and not its controlling
// terminal, in the kernel's cooked modes or made raw.
struct TypedAheadRun {
  const char* name;
  bool door32;
  bool raw;
};

const TypedAheadRun kTypedAheadRuns[] = {
    {"RunOnACookedTerminal", false, false},
    {"RunOnARawTerminal", false, true},
    {"Door32OnACookedTerminal", true, false},
    {"Door32OnARawTerminal", true, true},
};

void PrintTo(const TypedAheadRun& r, std::ostream* os) { *os << r.name; }

class TypedAhead : public ::testing::TestWithParam<TypedAheadRun> {};

TEST_P(TypedAhead, AnEnterTypedAsTheDoorStartsIsRead) {
  const TypedAheadRun& t = GetParam();
  const std::string dir = TempDir();
  const std::string node = MakeNode(dir);
  const std::string run = dir + "/run";
  mkdir(run.c_str(), 0700);
  test_support::ProcessOptions o;
  if (t.door32) {
    std::ofstream(dir + "/door32.sys")
        << "0\r\n0\r\n0\r\nTest BBS 1.0\r\n17\r\nJane Real\r\nJaney\r\n50\r\n30\r\n1\r\n4\r\n";
    o.argv = {VireoNode(), "door32", dir + "/door32.sys", Pager(1), "--pager-dir", node};
  } else {
    o.argv = {VireoNode(), "run", node, "pager1"};
  }
  o.env = test_support::ProgramEnvironment(
      {"TERM=xterm", "LC_ALL=C.UTF-8", "VIREO_AUDIO=none", "TMPDIR=" + dir, "XDG_RUNTIME_DIR=" + run});
  o.pty = true;
  o.ptyControlling = false;
  o.group = test_support::ProcessOptions::Group::kGroup;
  o.ptyRaw = t.raw;
  o.typedAhead = "\r";
  o.in = o.out = o.err = test_support::Stream::Terminal();
  o.collectTerminal = true;
  test_support::Process sysop(std::move(o));
  EXPECT_EQ(sysop.Wait(), 0) << "the Enter never reached the menu: " << sysop.Output();
  EXPECT_NE(sysop.Output().find("Numba"), std::string::npos) << "the menu was drawn: " << sysop.Output();
  EXPECT_EQ(sysop.Output().find("Password"), std::string::npos) << sysop.Output();
}

INSTANTIATE_TEST_SUITE_P(Terminals, TypedAhead, ::testing::ValuesIn(kTypedAheadRuns),
                         [](const ::testing::TestParamInfo<TypedAheadRun>& p) { return std::string(p.param.name); });

// The demo's terminal is closed while the door runs: the demo node goes too.
TEST(Demo, ClosingItsTerminalLeavesNoTemporaryDirectory) {
  std::string dir = TempDir();
  std::string tmp = dir + "/tmp";
  mkdir(tmp.c_str(), 0700);
  // PtyProgram takes no environment settings, so env makes them: it removes VIREO_CONSOLE, points
  // TMPDIR at the directory checked below and turns the sound off.
  PtyProgram demo({"/usr/bin/env", "-u", "VIREO_CONSOLE", "TMPDIR=" + tmp, "VIREO_AUDIO=none", VireoNode(), "demo"});
  ASSERT_TRUE(demo.WaitOutput("Numba"));
  demo.HangUp();
  ASSERT_TRUE(demo.Exited(20s));
  // The program has to die by SIGHUP itself, after its clean-up, so the raw wait status is
  // examined; an exit code of 129 would not pass.
  EXPECT_TRUE(WIFSIGNALED(demo.Status()) && WTERMSIG(demo.Status()) == SIGHUP) << demo.Status();
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + tmp + ")\"").c_str()), 0) << "the demo node was left behind";
}

}  // namespace
