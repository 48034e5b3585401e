// Where the console may be published: every directory on the way to the
// socket must be safe from other users, not only its own. Another user who
// may rename an entry above a private directory can move it aside, put a
// directory of their own in its place and serve viewers a console that
// takes the sysop's keys.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "platform/remote/remote_console.h"
#include "platform/screen/screen.h"
#include "tests/platform/test_support.h"

namespace {

using namespace test_support;

constexpr uid_t kOtherUser = 65534;

void Dir(const std::string& path, mode_t mode) {
  fs::create_directories(path);
  chmod(path.c_str(), mode);
}

struct Case {
  const char* name;
  bool otherUser;  // the case needs another user's files (root only)
  // Builds the tree under base; gives the socket path.
  std::function<std::string(const std::string& base)> make;
  const char* refusal;  // part of the error; nullptr: published
};

std::string Own(const std::string& d) {
  Dir(d, 0700);
  return d + "/console.sock";
}

// clang-format off
const Case kCases[] = {
    {"PrivateAllTheWay", false, [](const std::string& b) { Dir(b + "/a", 0755); return Own(b + "/a/own"); }, nullptr},
    {"StickyParentOthersMayWrite", false,
     [](const std::string& b) { Dir(b + "/a", 01777); return Own(b + "/a/own"); }, nullptr},
    {"ParentOthersMayWrite", false, [](const std::string& b) { Dir(b + "/a", 0777); return Own(b + "/a/own"); },
     "/a above the socket is writable by other users and not sticky"},
    {"ParentTheGroupMayWrite", false, [](const std::string& b) { Dir(b + "/a", 0775); return Own(b + "/a/own"); },
     "/a above the socket is writable by other users and not sticky"},
    {"GrandparentOthersMayWrite", false,
     [](const std::string& b) {
       Dir(b + "/a", 0777);
       Dir(b + "/a/b", 0755);
       return Own(b + "/a/b/own");
     },
     "/a above the socket is writable by other users and not sticky"},
    {"ParentOfAnotherUser", true,
     [](const std::string& b) {
       Dir(b + "/a", 0755);
       std::string p = Own(b + "/a/own");
       chown((b + "/a").c_str(), kOtherUser, kOtherUser);
       return p;
     },
     "/a above the socket belongs to another user (uid 65534)"},
    // A link in a sticky directory, made by another user: they may point
    // it elsewhere whenever they like.
    {"LinkOfAnotherUserOnTheWay", true,
     [](const std::string& b) {
       Dir(b + "/sticky", 01777);
       Own(b + "/real");
       fs::create_symlink(b + "/real", b + "/sticky/link");
       lchown((b + "/sticky/link").c_str(), kOtherUser, kOtherUser);
       return b + "/sticky/link/console.sock";
     },
     "/sticky/link on the way to the socket is a link of another user (uid 65534)"},
    // Our own link, safe where it is, into a tree others may change.
    {"LinkIntoATreeOthersMayChange", false,
     [](const std::string& b) {
       Dir(b + "/open", 0777);
       Own(b + "/open/own");
       fs::create_symlink(b + "/open/own", b + "/link");
       return b + "/link/console.sock";
     },
     "/open above the socket is writable by other users and not sticky"},
};
// clang-format on

class PublishedConsoleDirectories : public ::testing::TestWithParam<Case> {};

TEST_P(PublishedConsoleDirectories, EveryDirectoryOnTheWayIsChecked) {
  const Case& c = GetParam();
  if (c.otherUser && geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
  pc::screen::ResetForTest(pc::screen::Adapter::kVga, 25);
  TempDir base;
  const std::string path = c.make(base.path());
  const std::string error = pc::remote::Start(path);
  if (c.refusal) {
    EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    EXPECT_FALSE(pc::remote::Running());
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  } else {
    EXPECT_EQ(error, "");
    EXPECT_TRUE(pc::remote::Running());
    pc::remote::Stop(0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PublishedConsoleDirectories, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// A viewer that types and leaves at once, with screens it never read still
// on its way: the door takes every key it typed before it left.
TEST(PublishedConsoleViewer, KeysTypedJustBeforeLeavingAllArrive) {
  pc::screen::ResetForTest(pc::screen::Adapter::kVga, 25);
  pc::console::Init();
  pc::console::ClearKeys();
  TempDir base;
  const std::string path = Own(base.path() + "/own");
  ASSERT_EQ(pc::remote::Start(path), "");
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  struct sockaddr_un a {};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  struct pollfd p {
    fd, POLLIN, 0
  };
  ASSERT_EQ(poll(&p, 1, 10000), 1);  // the first screen has come, and stays unread
  constexpr int kKeys = 200;
  for (int i = 0; i < kKeys; ++i) {
    const uint8_t key[3] = {'K', static_cast<uint8_t>('a' + i % 26), 0};
    ASSERT_EQ(send(fd, key, sizeof key, MSG_NOSIGNAL), 3);
  }
  close(fd);
  std::string typed;
  WaitUntil([&] {
    while (pc::console::KeyPressed()) typed += static_cast<char>(pc::console::ReadKey());
    return typed.size() >= kKeys;
  });
  pc::remote::Stop(0);
  std::string expected;
  for (int i = 0; i < kKeys; ++i) expected += static_cast<char>('a' + i % 26);
  EXPECT_EQ(typed, expected);
}

// A viewer (the hub, a sysop's attach) that connects as soon as the socket
// appears gets in: the socket is at its path only once it listens. Each
// round a watcher connects the moment the directory shows the name.
TEST(PublishedConsoleViewer, ASocketThatAppearsTakesViewersAtOnce) {
  pc::screen::ResetForTest(pc::screen::Adapter::kVga, 25);
  pc::console::Init();
  TempDir base;
  const std::string path = Own(base.path() + "/own");
  // On one processor, the watcher's wake-up runs it before the publisher
  // goes on: a window between the socket's appearing and its listening is
  // seen, not missed.
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  constexpr int kRounds = 300;
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (base.path() + "/own").c_str(), IN_CREATE | IN_MOVED_TO), 0);
    int result = 0;
    std::thread viewer([&] {
      alignas(inotify_event) char buf[4096];
      for (;;) {
        const ssize_t n = read(watch, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
          if (e->len == 0 || std::strcmp(e->name, "console.sock") != 0) continue;
          const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
          struct sockaddr_un a {};
          a.sun_family = AF_UNIX;
          std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
          result = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
          close(fd);
          return;
        }
      }
    });
    ASSERT_EQ(pc::remote::Start(path), "");
    viewer.join();
    pc::remote::Stop(0);
    close(watch);
    if (result != 0) ++refused;
  }
  sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(refused, 0) << "of " << kRounds << " viewers that connected when the socket appeared";
}

}  // namespace

namespace {

// A viewer of the published console in this process, reading its messages.
struct RawViewer {
  int fd = -1;
  explicit RawViewer(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~RawViewer() { close(fd); }
  void Send(std::initializer_list<uint8_t> msg) {
    const std::vector<uint8_t> m(msg);
    ASSERT_EQ(send(fd, m.data(), m.size(), MSG_NOSIGNAL), static_cast<ssize_t>(m.size()));
  }
  // The next message, as text (its type first); empty when none comes.
  std::string Next() {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (poll(&p, 1, 10000) != 1) return "";
    char buf[9000];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  // The next message that is not a screen.
  std::string NextNews() {
    for (;;) {
      std::string m = Next();
      if (m.empty() || m[0] != 'F') return m;
    }
  }
};

// A message's fields as "name=value;" in their order, without the volatile
// times.
std::string Fields(const std::string& m) {
  std::string out;
  size_t start = 1;
  while (start < m.size()) {
    const size_t end = m.find('\0', start);
    const std::string f = m.substr(start, end - start);
    if (f.rfind("at=", 0) != 0 && f.rfind("started=", 0) != 0) out += f + ";";
    start = end == std::string::npos ? m.size() : end + 1;
  }
  return out;
}

class PublishedState : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::screen::ResetForTest(pc::screen::Adapter::kVga, 25);
    pc::console::Init();
    pc::console::ClearKeys();
    path_ = Own(base_.path() + "/own");
    ASSERT_EQ(pc::remote::Start(path_), "");
  }
  void TearDown() override {
    pc::remote::Stop(0);
    pc::console::ClearKeys();
  }
  TempDir base_;
  std::string path_;
};

TEST_F(PublishedState, AKeyTellsWhereItWasTypedAndTheOldFormIsAttachs) {
  RawViewer v(path_);
  ASSERT_EQ(v.Next()[0], 'F');
  using pc::console::KeyOrigin;
  const struct {
    std::vector<uint8_t> msg;
    KeyOrigin origin;
  } cases[] = {
      {{'K', 'a', 0}, KeyOrigin::kAttach},          {{'K', 'b', 0, 0}, KeyOrigin::kConsole},
      {{'K', 'c', 0, 1}, KeyOrigin::kAttach},       {{'K', 'd', 0, 2}, KeyOrigin::kWeb},
      {{'K', 'e', 0, 3}, KeyOrigin::kNotification}, {{'K', 'f', 0, 4}, KeyOrigin::kMqtt},
      {{'K', 'g', 0, 200}, KeyOrigin::kAttach},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(send(v.fd, c.msg.data(), c.msg.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.msg.size()));
    ASSERT_TRUE(WaitUntil([] { return pc::console::KeyPressed(); }));
    EXPECT_EQ(pc::console::WaitingKeyOrigin(), c.origin) << c.msg[1];
    EXPECT_EQ(pc::console::ReadKey(), c.msg[1]);
  }
  EXPECT_EQ(pc::console::WaitingKeyOrigin(), std::nullopt);
}

// The page, its outcome and a chat going on are told to a viewer that comes
// later, marked as the past, before what the door knows of its session.
TEST_F(PublishedState, AViewerThatComesLaterIsToldThePastThenTheSession) {
  RawViewer early(path_);
  ASSERT_EQ(early.Next()[0], 'F');
  ASSERT_EQ(early.NextNews()[0], 'I');  // what the platform knows before the door told anything
  pc::remote::Session session;
  session.node = 3;
  const std::string name = "J\x84rg";  // code page 437 a-umlaut
  session.caller = name;
  session.timeLeft = 600;
  pc::remote::PublishSession(session);
  pc::remote::PublishSession(session);  // nothing changed: not sent again
  pc::remote::PublishChat(true);
  pc::remote::PublishChat(false);
  pc::remote::PublishPaging(2, "@X0FTech\x01", "modem", 30, "/srv/t.hsc");
  pc::console::PushKey(' ', 57, pc::console::KeyOrigin::kWeb);
  pc::remote::PublishAnswered();
  pc::remote::PublishChat(true);

  const std::string program = program_invocation_short_name;
  const std::string info = "program=" + program + ";bbs=other;node=3;caller=J\xC3\xA4rg;line=local;timeleft=600;";
  EXPECT_EQ(Fields(early.NextNews()), info);
  EXPECT_EQ(Fields(early.NextNews()), "event=chat-begun;");
  EXPECT_EQ(Fields(early.NextNews()), "event=chat-ended;");
  const std::string paging = "event=paging;operator=2;handle=@X0FTech?;reason=modem;seconds=30;tune=/srv/t.hsc;";
  EXPECT_EQ(Fields(early.NextNews()), paging);
  EXPECT_EQ(Fields(early.NextNews()), "event=answered;from=web;");
  EXPECT_EQ(Fields(early.NextNews()), "event=chat-begun;");

  RawViewer late(path_);
  EXPECT_EQ(late.Next()[0], 'F');
  EXPECT_EQ(Fields(late.NextNews()), paging + "replay=1;");
  EXPECT_EQ(Fields(late.NextNews()), "event=answered;from=web;replay=1;");
  EXPECT_EQ(Fields(late.NextNews()), "event=chat-begun;replay=1;");
  EXPECT_EQ(Fields(late.NextNews()), info) << "the session comes last";

  // A later page starts the story again: its outcome is not yet known.
  pc::remote::PublishChat(false);
  pc::remote::PublishPaging(1, "Sysop", "again", 5, "");
  EXPECT_EQ(Fields(late.NextNews()), "event=chat-ended;");
  RawViewer third(path_);
  EXPECT_EQ(third.Next()[0], 'F');
  EXPECT_EQ(Fields(third.NextNews()), "event=paging;operator=1;handle=Sysop;reason=again;seconds=5;tune=;replay=1;");
  EXPECT_EQ(third.NextNews()[0], 'I');
}

TEST_F(PublishedState, AWatcherAsksForScreensAgainAndGetsOneAtOnce) {
  RawViewer v(path_);
  ASSERT_EQ(v.Next()[0], 'F');
  ASSERT_EQ(v.Next()[0], 'I');
  v.Send({'W'});
  // A screen the server took before it read the W may still come; two
  // events published one after the other, the second only once the first
  // has come, make sure the server has read it.
  pc::remote::PublishChat(true);
  EXPECT_EQ(Fields(v.NextNews()), "event=chat-begun;");
  pc::remote::PublishChat(false);
  EXPECT_EQ(Fields(v.NextNews()), "event=chat-ended;");
  pc::console::Write("changed");
  pc::remote::PublishChat(true);
  EXPECT_EQ(Fields(v.Next()), "event=chat-begun;") << "no screen while it only watches";
  v.Send({'V'});
  const std::string frame = v.Next();
  ASSERT_EQ(frame[0], 'F');
  EXPECT_EQ(frame.substr(6, 14), std::string("c\x07h\x07"
                                             "a\x07n\x07g\x07"
                                             "e\x07"
                                             "d\x07",
                                             14));
}

}  // namespace

namespace {

// A viewer that stops reading for a while (a hub busy elsewhere) misses
// screens, never the door's events: when it reads again it gets every one,
// in order, and then the screen as it is.
TEST_F(PublishedState, AViewerThatFallsBehindGetsEveryEventInOrderAndThenTheScreen) {
  RawViewer v(path_);
  ASSERT_EQ(v.Next()[0], 'F');
  ASSERT_EQ(v.NextNews()[0], 'I');
  // Far more than a socket holds, unread.
  constexpr int kEvents = 120;
  const std::string padding(3000, '.');
  for (int i = 0; i < kEvents; ++i) pc::remote::Publish("page 1 1 " + std::to_string(i) + padding);
  pc::console::Write("final");
  for (int i = 0; i < kEvents; ++i) {
    const std::string m = v.NextNews();
    ASSERT_EQ(m, std::string("Ppage 1 1 ").append(std::to_string(i)).append(padding)) << "event " << i;
  }
  std::string frame;
  ASSERT_TRUE(WaitUntil([&] {
    frame = v.Next();
    return frame.size() > 16 && frame[0] == 'F' &&
           frame.substr(6, 10) == std::string(
                                      "f\x07i\x07n\x07"
                                      "a\x07l\x07",
                                      10);
  }));
}

}  // namespace
