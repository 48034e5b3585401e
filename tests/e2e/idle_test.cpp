// A door drawing its menu wakes when its output buffer has emptied, and a
// door waiting for its caller wakes for its own deadlines only: the
// status bar's refresh once a second while the bar shows, and nothing else
// (the inactivity limit is minutes away). Every thread of the door counts,
// the renderer of the sysop's console included (a refresh that draws the
// cells as they were must not wake it), and the server of a published
// console a sysop watches. The machine's clock runs twenty
// times faster, so a minute of machine time passes in three seconds.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "tests/e2e/door_run.h"
#include "tests/support/console_viewer.h"

namespace e2e {
namespace {

constexpr int kRate = 20;

// Each thread's voluntary context switches: the times it went to sleep.
std::map<std::string, long> Sleeps(pid_t pid) {
  std::map<std::string, long> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(dir + "/" + e->d_name + "/status");
      for (std::string line; std::getline(f, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) out[e->d_name] = std::stol(line.substr(24));
    }
    closedir(d);
  }
  return out;
}

long WakesOver(pid_t pid, std::chrono::milliseconds hostTime) {
  const auto before = Sleeps(pid);
  // The measure is the count over this stretch: there is nothing to wait
  // for, and the machine's clock turns host time into machine time exactly.
  std::this_thread::sleep_for(hostTime);
  long wakes = 0;
  for (const auto& [tid, n] : Sleeps(pid)) {
    auto it = before.find(tid);
    wakes += n - (it == before.end() ? 0 : it->second);
  }
  return wakes;
}

// The times the door's own thread (the process's first) went to sleep.
long ForegroundSleeps(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

// While its menu goes out at 38400 (2.6 kB, most of a second) the door
// waits for its output buffer to empty, and then in its key poll while the
// last of it goes: it wakes when the buffer has emptied, not for each
// batch of characters the line sends (some fifty).
TEST(DrawingDoor, WakesWhenItsOutputHasGoneNotForEachBatch) {
  DoorRunSetup setup;
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  const long before = ForegroundSleeps(s.door->Pid());
  ASSERT_GE(before, 0);
  ASSERT_TRUE(s.AtMenu());
  ASSERT_TRUE(WaitUntil([&] { return !s.caller->WaitForMore(s.caller->ReceivedSize(), 200ms); }));
  const long wakes = ForegroundSleeps(s.door->Pid()) - before;
  EXPECT_LE(wakes, 12) << "the menu took " << s.caller->ReceivedSize() << " bytes";
  s.Sysop(key::Alt('x'));
  EXPECT_EQ(s.End(), 0);
}

struct IdleCase {
  const char* name;
  bool bar;
  bool password;        // at the password prompt, else at the menu
  long most;            // wake-ups in a minute of machine time
  bool viewer = false;  // the console published, a sysop watching it
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class WaitingDoor : public ::testing::TestWithParam<IdleCase> {};

TEST_P(WaitingDoor, WakesForItsOwnDeadlinesOnly) {
  const IdleCase& c = GetParam();
  DoorRunSetup setup;
  setup.clockRate = kRate;
  setup.init = {"--status-bar", c.bar ? "1" : "0"};
  DoorRun s(setup);
  const std::string socket = s.node.Path("console.sock");
  if (c.viewer) s.given.env.push_back("VIREO_CONSOLE=socket:" + socket);
  ASSERT_TRUE(s.Start());
  std::unique_ptr<test_support::ConsoleViewer> viewer;
  if (c.viewer) {
    ASSERT_TRUE(WaitUntil([&] { return access(socket.c_str(), F_OK) == 0; })) << "the console was not published";
    viewer = std::make_unique<test_support::ConsoleViewer>(socket);
    ASSERT_TRUE(viewer->WaitScreen());
  }
  ASSERT_TRUE(s.AtMenu());
  if (c.password) {
    s.Type("1");
    ASSERT_TRUE(s.Sent("Password"));
  }
  // Past the last output: the console drawn, the polls gone quiet.
  ASSERT_TRUE(WaitUntil([&] { return !s.caller->WaitForMore(s.caller->ReceivedSize(), 200ms); }));
  const long wakes = WakesOver(s.door->Pid(), std::chrono::milliseconds(60000 / kRate));
  // 57 refreshes of 19 ticks in a minute; without the bar none at all. A
  // door woken at every tick would wake 1092 times.
  EXPECT_LE(wakes, c.most);
  if (viewer) viewer->Key(0, 45);  // Alt-X
  else s.Sysop(key::Alt('x'));
  EXPECT_EQ(s.End(), 0);
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitingDoor,
                         ::testing::Values(IdleCase{"MenuWithTheBar", true, false, 66},
                                           IdleCase{"MenuWithoutTheBar", false, false, 6},
                                           IdleCase{"PasswordWithTheBar", true, true, 66},
                                           IdleCase{"PasswordWithoutTheBar", false, true, 6},
                                           IdleCase{"MenuWithTheBarWatched", true, false, 66, true},
                                           IdleCase{"MenuWithoutTheBarWatched", false, false, 6, true}),
                         [](const ::testing::TestParamInfo<IdleCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
