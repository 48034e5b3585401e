// Following the console directories: doors that start and end are seen as
// they do, and a console that is not safe to speak to is refused.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "tests/hub/hub_fixture.h"
#include "tests/support/console_viewer.h"
#include "tools/vireo-node/hub/console_socket.h"
#include "tools/vireo-node/hub/directory_watch.h"

namespace hub_test {
namespace {

using vnode::hub::DirectoryWatch;

constexpr uint8_t kAltX = 45;

// Changes of the watch, waited for until `want` of them have come.
std::vector<DirectoryWatch::Change> Changes(DirectoryWatch& w, size_t want) {
  std::vector<DirectoryWatch::Change> all;
  WaitUntil([&] {
    std::vector<std::string> notes;
    w.Take(all, notes);
    return all.size() >= want;
  });
  return all;
}

// A socket that listens at path, mode as given.
struct Listening {
  int fd = -1;
  Listening(const std::string& path, mode_t mode) {
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    chmod(path.c_str(), mode);
    listen(fd, 4);
  }
  ~Listening() { close(fd); }
};

TEST(DirectoryWatch, SeesADoorsSocketAppearAndGo) {
  Place place;
  DirectoryWatch watch;
  ASSERT_EQ(watch.error(), "");
  ASSERT_EQ(watch.Add(place.consoles), "");
  EXPECT_TRUE(watch.Present().empty());
  auto door = std::make_unique<Door>(place, place.Socket());
  std::vector<DirectoryWatch::Change> c = Changes(watch, 1);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].path, place.Socket());
  EXPECT_TRUE(c[0].appeared);
  EXPECT_EQ(watch.Present(), std::vector<std::string>{place.Socket()});

  test_support::ConsoleViewer sysop(place.Socket());
  ASSERT_TRUE(sysop.Shows("Chose A Numba"));
  sysop.Key(0, kAltX);
  EXPECT_EQ(door->process().Wait(), 0);
  c = Changes(watch, 1);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].path, place.Socket());
  EXPECT_FALSE(c[0].appeared);
  EXPECT_TRUE(watch.Present().empty());
}

TEST(DirectoryWatch, OnlyConsoleSocketNamesCount) {
  const struct {
    const char* name;
    int node;
  } cases[] = {{"console-1.sock", 1}, {"console-255.sock", 255}, {"console-3-4711.sock", 3},
               {"console-0.sock", 0}, {"console-256.sock", 0},   {"console-.sock", 0},
               {"console-x.sock", 0}, {"console-1.sock~", 0},    {"console-1-.sock", 0},
               {"other-1.sock", 0},   {"console-1-x.sock", 0},   {"console-99999999999.sock", 0}};
  for (const auto& c : cases) EXPECT_EQ(vnode::hub::ConsoleSocketNode(c.name), c.node) << c.name;
}

TEST(DirectoryWatch, RefusesADirectoryOthersMayWriteIn) {
  const std::string dir = TempDir();
  chmod(dir.c_str(), 0777);
  DirectoryWatch watch;
  EXPECT_EQ(watch.Add(dir), "the directory " + dir + " is writable by other users");
  EXPECT_EQ(watch.Add(dir + "/missing").rfind("cannot use the directory " + dir + "/missing: ", 0), 0u);
  fs::remove_all(dir);
}

// The hub follows doors that come and go, one tile each, and says once what
// is wrong with a console it will not speak to.
TEST(HubDirectories, FollowsDoorsAsTheyStartAndEndAndRefusesAnOpenSocket) {
  Place place;
  HubRun run({place.consoles}, "");
  ASSERT_TRUE(run.hub) << run.error;
  EXPECT_TRUE(run.hub->Nodes().empty());

  for (int round = 0; round < 2; ++round) {
    Door door(place, place.Socket());
    ASSERT_TRUE(WaitUntil([&] { return run.recorder.Count(Event::Kind::kDoorStarted) == round + 1; }))
        << door.process().Output() << run.Log();
    ASSERT_EQ(run.hub->Nodes().size(), 1u);
    EXPECT_EQ(run.hub->Nodes()[0].id, "1");
    ASSERT_TRUE(run.hub->SendKey("1", 0, kAltX, Source::kWeb));
    EXPECT_EQ(door.process().Wait(), 0);
    ASSERT_TRUE(WaitUntil([&] { return run.recorder.Count(Event::Kind::kDoorEnded) == round + 1; }));
    EXPECT_TRUE(run.hub->Nodes().empty());
  }

  // Made elsewhere and moved in, so that the hub sees it only as it is.
  const std::string open = place.consoles + "/console-7.sock";
  Listening other(place.dir + "/console-7.sock", 0666);
  ASSERT_EQ(rename((place.dir + "/console-7.sock").c_str(), open.c_str()), 0);
  ASSERT_TRUE(WaitUntil([&] {
    return run.Log().find(open + " may be used by other users (mode 0666)") != std::string::npos;
  })) << run.Log();
  EXPECT_TRUE(run.hub->Nodes().empty());
  EXPECT_FALSE(run.hub->SendKey("7", 'x', 0, Source::kWeb));
}

// Two doors of one node number (a second BBS on the machine, with nodes of
// its own): two nodes.
TEST(HubDirectories, TwoDoorsOfOneNumberAreTwoNodes) {
  Place place, otherBbs;
  HubRun run({place.consoles}, "");
  ASSERT_TRUE(run.hub) << run.error;
  Door first(place, place.Socket());
  ASSERT_TRUE(run.recorder.WaitFor(Event::Kind::kDoorStarted, "1"));
  Door second(otherBbs, place.consoles + "/console-1-" + std::to_string(getpid()) + ".sock");
  ASSERT_TRUE(WaitUntil([&] { return run.hub->Nodes().size() == 2; })) << run.Log();
  std::vector<std::string> ids;
  for (const Node& n : run.hub->Nodes()) ids.push_back(n.id);
  EXPECT_EQ(ids[0], "1");
  EXPECT_EQ(ids[1].rfind("1-", 0), 0u) << ids[1];
  for (const std::string& id : ids) ASSERT_TRUE(run.hub->SendKey(id, 0, kAltX, Source::kWeb));
  EXPECT_EQ(first.process().Wait(), 0);
  EXPECT_EQ(second.process().Wait(), 0);
}

}  // namespace
}  // namespace hub_test
