// The door is killed (SIGKILL: nothing of it runs any more) at moments
// spread over its exit: before the new door information file is made,
// while it is being written, right after it took the old one's place, and
// at random in between. The BBS then finds the old record or the new one,
// never a missing, short or mixed file; and the next door that runs clears
// whatever temporary a killed one left.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tests/faults/faults.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDoorInfoSize = 1453;
constexpr int kTimeAllowance = 368;
constexpr int kRuns = 30;

// The menu of the sample page.ini (three operators) waits for the choice
// at row 18, column 54 in pager1.
const std::string kAtChoice = e2e::CursorTo(18, 54);

// Old, or new: the old record with the caller's time left stored.
bool OldOrNew(const std::vector<uint8_t>& now, const std::vector<uint8_t>& before) {
  if (now.size() != kDoorInfoSize || before.size() != kDoorInfoSize) return false;
  for (int i = 0; i < kDoorInfoSize; ++i) {
    if (i >= kTimeAllowance && i < kTimeAllowance + 4) continue;
    if (now[static_cast<size_t>(i)] != before[static_cast<size_t>(i)]) return false;
  }
  return true;
}

// Waits for an event of the door's directory: the first write of the new
// record (its temporary made or a file written to), or the record complete
// (moved into place or closed after writing).
class DirectoryWatch {
 public:
  DirectoryWatch(const std::string& dir, uint32_t mask) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(fd_, dir.c_str(), mask);
  }
  ~DirectoryWatch() { close(fd_); }
  bool Wait(std::chrono::milliseconds limit) {
    struct pollfd p {
      fd_, POLLIN, 0
    };
    return poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }

 private:
  int fd_ = -1;
};

enum class Moment { kRandom, kTemporaryMade, kRecordInPlace };

// Runs the door to its menu and leaves it with Enter; kills it at the
// moment asked for, delay microseconds after it. The time from Enter to
// the end of the door when it was not killed.
Clock::duration RunAndKill(e2e::Node& node, Moment moment, std::chrono::microseconds delay, bool kill) {
  e2e::Caller caller(e2e::Caller::Kind::kTcp);
  e2e::DoorOptions o;
  o.caller = &caller;
  // Machine time runs fast, so that the time left the exit stores differs
  // from run to run and tells the new record from the old.
  o.env = {"VIREO_CLOCK_RATE=50"};
  e2e::Door door(node, o);
  EXPECT_TRUE(caller.Connect([&] { return door.Stderr(); }));
  EXPECT_TRUE(caller.WaitFor(kAtChoice)) << door.Stderr();

  std::unique_ptr<DirectoryWatch> watch;
  if (moment == Moment::kTemporaryMade)
    watch = std::make_unique<DirectoryWatch>(node.Path("DOORS"), IN_CREATE | IN_MODIFY);
  if (moment == Moment::kRecordInPlace)
    watch = std::make_unique<DirectoryWatch>(node.Path("DOORS"), IN_MOVED_TO | IN_CLOSE_WRITE);
  const auto start = Clock::now();
  caller.Send("\r");
  if (!kill) {
    EXPECT_EQ(door.Wait(), 0) << door.Stderr();
    return Clock::now() - start;
  }
  if (watch) watch->Wait(e2e::kPatience);
  // The moment is the point of the test, not a wait for an effect.
  std::this_thread::sleep_until(Clock::now() + delay);
  ::kill(door.Pid(), SIGKILL);
  door.Wait();
  return Clock::now() - start;
}

TEST(KilledDuringTheExit, LeavesTheOldRecordOrTheNewOneWhole) {
  e2e::Node node({"--local", "0"});
  const auto exitTime = RunAndKill(node, Moment::kRandom, {}, false);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(exitTime);
  ASSERT_TRUE(OldOrNew(node.DoorInfo(), node.initialDoorInfo));

  const unsigned seed = static_cast<unsigned>(Clock::now().time_since_epoch().count());
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int old = 0, renewed = 0;
  for (int run = 0; run < kRuns; ++run) {
    const Moment moment = static_cast<Moment>(run % 3);
    // Around the directory events a few hundred microseconds cover the
    // write, the sync and the rename; at random, the whole exit and a bit.
    const int64_t range = moment == Moment::kRandom ? span.count() * 5 / 4 + 1 : 500;
    const std::chrono::microseconds delay(std::uniform_int_distribution<int64_t>(0, range)(random));
    const std::vector<uint8_t> before = node.DoorInfo();
    RunAndKill(node, moment, delay, true);
    const std::vector<uint8_t> now = node.DoorInfo();
    ASSERT_TRUE(OldOrNew(now, before)) << "run " << run << ": VRDOOR holds " << now.size() << " bytes";
    (now == before ? old : renewed)++;
  }
  // Not every kill may land on one side: the moments are spread.
  RecordProperty("old", old);
  RecordProperty("new", renewed);

  // A door that ends normally takes away what the killed ones left.
  RunAndKill(node, Moment::kRandom, {}, false);
  EXPECT_EQ(faults::CountEntries(node.Path("DOORS"), ".VRDOOR"), 0);
  EXPECT_TRUE(OldOrNew(node.DoorInfo(), node.initialDoorInfo));
}

}  // namespace
