// Where the console may be published: every directory on the way to the
// socket must be safe from other users, not only its own. Another user who
// may rename an entry above a private directory can move it aside, put a
// directory of their own in its place and serve viewers a console that
// takes the sysop's keys.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/console/console.h"
#include "platform/remote/remote_console.h"
#include "platform/screen/screen.h"
#include "tests/platform/test_support.h"

namespace {

using namespace testsupport;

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

}  // namespace
