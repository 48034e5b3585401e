// Following a door's console for the outcome of its page, with the test as
// the door: the console appearing after the watch began, a watch that comes
// late and hears the door's past, and a console someone else serves.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/vireo-node/chat/page_watch.h"

namespace {

using vnode::chat::PageOutcome;
using vnode::chat::PageWatch;

std::vector<uint8_t> Message(char type, const std::vector<std::string>& fields) {
  std::vector<uint8_t> m{static_cast<uint8_t>(type)};
  for (const std::string& f : fields) {
    m.insert(m.end(), f.begin(), f.end());
    m.push_back(0);
  }
  return m;
}

const std::vector<uint8_t> kPaging = Message(
    'S', {"event=paging", "at=1", "operator=1", "handle=Sysop", "reason=help", "seconds=30", "tune=", "started=1"});
const std::vector<uint8_t> kInfo = Message('I', {"program=pager1", "bbs=vireo-node", "node=1", "caller=Ann"});
const std::vector<uint8_t> kAnsweredFromWeb = Message('S', {"event=answered", "at=2", "from=web"});
const std::vector<uint8_t> kNotAnswered = Message('S', {"event=not-answered", "at=2"});
const std::vector<uint8_t> kEnded = {'E', 0, 0, 0, 0};

std::vector<uint8_t> Replayed(std::vector<uint8_t> m) {
  for (char c : std::string("replay=1")) m.push_back(static_cast<uint8_t>(c));
  m.push_back(0);
  return m;
}

// The test as a door publishing its console in a directory of its own.
class Door {
 public:
  Door() {
    dir_ = test_support::MakeTempDir("vireo-page-watch");
    path_ = dir_ + "/console-1.sock";
  }
  ~Door() {
    if (viewer_ >= 0) close(viewer_);
    if (listen_ >= 0) close(listen_);
    std::filesystem::remove_all(dir_);
  }
  const std::string& path() const { return path_; }

  void Publish() {
    listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listen_, 4), 0);
  }
  // The watch's connection, within ten seconds.
  bool TakeViewer() {
    pollfd p = {listen_, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    viewer_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return viewer_ >= 0;
  }
  void Send(const std::vector<uint8_t>& m) {
    ASSERT_EQ(send(viewer_, m.data(), m.size(), MSG_NOSIGNAL), static_cast<ssize_t>(m.size()));
  }
  // The door's process ends: its socket goes with it.
  void End() {
    close(viewer_);
    viewer_ = -1;
    close(listen_);
    listen_ = -1;
    unlink(path_.c_str());
  }

 private:
  std::string dir_, path_;
  int listen_ = -1, viewer_ = -1;
};

TEST(PageWatch, AConsoleThatAppearsLaterIsFollowedToTheAnswerAndWhereItCameFrom) {
  Door door;
  PageWatch watch(door.path(), getpid());
  door.Publish();
  ASSERT_TRUE(door.TakeViewer());
  door.Send(kInfo);
  door.Send(kPaging);
  door.Send(kAnsweredFromWeb);
  door.Send(kEnded);
  door.End();
  const PageOutcome o = watch.Finish();
  EXPECT_TRUE(o.followed) << o.note;
  EXPECT_TRUE(o.paged);
  EXPECT_TRUE(o.answered);
  EXPECT_EQ(o.from, "web");
}

// A watch that reaches the door after the page hears it as the door's past,
// in one read with the door's end: the outcome is still known.
TEST(PageWatch, TheDoorsPastToldToALateWatchGivesTheOutcomeToo) {
  struct Case {
    std::vector<uint8_t> outcome;
    bool answered;
    const char* from;
  } cases[] = {
      {Replayed(kAnsweredFromWeb), true, "web"},
      {Replayed(Message('S', {"event=answered", "at=2", "from=console"})), true, "console"},
      {Replayed(Message('S', {"event=answered", "at=2", "from="})), true, ""},
      {Replayed(kNotAnswered), false, ""},
  };
  for (const Case& c : cases) {
    Door door;
    door.Publish();
    PageWatch watch(door.path(), getpid());
    ASSERT_TRUE(door.TakeViewer());
    door.Send(Replayed(kPaging));
    door.Send(c.outcome);
    door.Send(kInfo);
    door.Send(kEnded);
    door.End();
    const PageOutcome o = watch.Finish();
    EXPECT_TRUE(o.followed);
    EXPECT_TRUE(o.paged);
    EXPECT_EQ(o.answered, c.answered);
    EXPECT_EQ(o.from, c.from);
  }
}

TEST(PageWatch, ANewPageAfterAnAnswerIsNotAnsweredUntilItIs) {
  Door door;
  door.Publish();
  PageWatch watch(door.path(), getpid());
  ASSERT_TRUE(door.TakeViewer());
  door.Send(kInfo);
  door.Send(kPaging);
  door.Send(kNotAnswered);
  door.Send(kEnded);
  door.End();
  const PageOutcome o = watch.Finish();
  EXPECT_TRUE(o.paged);
  EXPECT_FALSE(o.answered);
}

TEST(PageWatch, AConsoleServedByAnotherProcessIsNotTakenForTheDoors) {
  Door door;
  door.Publish();
  PageWatch watch(door.path(), getpid() + 100000);
  ASSERT_TRUE(door.TakeViewer()) << "the watch did not try the socket";
  const PageOutcome o = watch.Finish();
  EXPECT_FALSE(o.followed);
  EXPECT_FALSE(o.answered);
  EXPECT_NE(o.note.find("not by the door"), std::string::npos) << o.note;
}

TEST(PageWatch, ADoorThatPublishesNothingLeavesNothingKnown) {
  Door door;
  PageWatch watch(door.path(), getpid());
  const PageOutcome o = watch.Finish();
  EXPECT_FALSE(o.followed);
  EXPECT_FALSE(o.paged);
  EXPECT_FALSE(o.answered);
}

}  // namespace
