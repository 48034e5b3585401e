#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "doorkit/capture.h"
#include "doorkit/door_session.h"
#include "doorkit/helpers.h"
#include "doorkit/status.h"
#include "tests/doorkit/door_session_fixture.h"
#include "tests/support/file_size_limit.h"

namespace door_session_test {
namespace {

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// A door information record full of bytes the door knows nothing about,
// with only the fields it acts on at start-up pinned down.
std::string NoisyDoorRecord() {
  std::string r = RandomBytes(1500, 1453);
  r[kDiLocalFlag] = 1;
  r[kDiCaptureFlag] = 0;
  r[kDiStatusBarFlag] = 2;
  PutInt32(r, kDiTimeAllowance, 900);
  return r;
}

TEST_F(SessionTest, RecordIsWrittenBackWholeWithReservedSpansUnchanged) {
  config_ = RandomBytes(kBbsConfigSize, 10000);
  PutText(config_, kCfgDoorDirectory, "C:\\BBS\\DOORS");
  door_ = NoisyDoorRecord();
  WriteNodeFiles();
  ASSERT_EQ(Start(), std::nullopt);

  pc::clock::AdvanceTicks(182);  // ten seconds
  uint8_t s = DoorSession.DoorInfo.Bytes[kDiSFlag];
  Toggle(s);
  DoorSession.DoorInfo.Bytes[kDiSFlag] = s;
  HideStatusBar();
  ShowStatusBar();
  ASSERT_EQ(HaltCode([] { DoorExit(); }), std::nullopt);

  std::string expected = door_.substr(0, kDoorInfoSize);
  PutInt32(expected, kDiTimeAllowance, 890);
  expected[kDiSFlag] = static_cast<char>(s);
  expected[kDiStatusBarFlag] = 1;  // 2 was on; F10 twice writes 1
  EXPECT_EQ(ReadFile(DoorPath()), expected);
}

TEST_F(SessionTest, ExitStoresTheTimeLeftEvenWhenNegative) {
  struct Case {
    int32_t allowance;
    int64_t ticks;
    int32_t stored;
  };
  for (const Case& c : std::vector<Case>{{600, 0, 600}, {600, 19, 599}, {600, 10920, 0}, {60, 1820, -40}}) {
    ResetSessionValues();
    PutInt32(door_, kDiTimeAllowance, c.allowance);
    WriteNodeFiles();
    ASSERT_EQ(Start(), std::nullopt);
    pc::clock::AdvanceTicks(c.ticks);
    ASSERT_EQ(HaltCode([] { DoorExit(); }), std::nullopt);
    std::string written = ReadFile(DoorPath());
    std::string expected = door_;
    PutInt32(expected, kDiTimeAllowance, c.stored);
    EXPECT_EQ(written, expected) << c.allowance << " " << c.ticks;
  }
}

TEST_F(SessionTest, ExitClosesTheCaptureFileFirst) {
  door_[kDiCaptureFlag] = 1;
  WriteNodeFiles();
  ASSERT_EQ(Start(), std::nullopt);
  CaptureAppend("still in the buffer");
  ASSERT_EQ(HaltCode([] { DoorExit(); }), std::nullopt);
  EXPECT_EQ(ReadFile(CapturePath()), "still in the buffer");
}

TEST_F(SessionTest, FailingCaptureCloseStopsBeforeTheRecordIsWritten) {
  door_[kDiCaptureFlag] = 1;
  WriteNodeFiles();
  // No room left for the capture file, while the record would fit.
  WriteFile(CapturePath(), std::string(8192, 'c'));
  ASSERT_EQ(Start(), std::nullopt);
  CaptureAppend("lost");
  DoorSession.DoorInfo.Bytes[kDiSFlag] = 1;
  {
    test_support::FileSizeLimit full(4096);
    EXPECT_EQ(HaltCode([] { DoorExit(); }), 101);
  }
  EXPECT_EQ(ReadFile(DoorPath()), door_);
}

TEST_F(SessionTest, FailingWriteLeavesTheBbsItsOldFile) {
  WriteNodeFiles();
  ASSERT_EQ(Start(), std::nullopt);
  DoorSession.DoorInfo.Bytes[kDiSFlag] = 1;
  fs::permissions(root_ / "BBS" / "DOORS", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(CodeInUnprivilegedChild([] { DoorExit(); }), 5);
  EXPECT_EQ(ReadFile(DoorPath()), door_);
}

// A child rewrites the record over and over, alternating one reserved byte,
// and is killed at varied points of its writes. Whenever it dies, the file
// must be one of the two whole records.
TEST_F(SessionTest, KilledDuringTheExitTheFileIsOldOrNewNeverPartial) {
  WriteNodeFiles();
  ASSERT_EQ(Start(), std::nullopt);
  std::string versions[2];
  for (int v = 0; v < 2; ++v) {
    versions[v] = door_;
    versions[v][1000] = static_cast<char>(v);
    PutInt32(versions[v], kDiTimeAllowance, 3600);
  }

  constexpr int kKills = 64;
  for (int k = 0; k < kKills; ++k) {
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(progress[0]);
      for (int i = 0;; ++i) {
        DoorSession.DoorInfo.Bytes[1000] = static_cast<uint8_t>(i & 1);
        if (HaltCode([] { DoorExit(); })) _exit(1);
        char done = 1;
        if (write(progress[1], &done, 1) != 1) _exit(2);
      }
    }
    close(progress[1]);
    // Let the child finish one to three writes, then a varied stretch of
    // work into the next one, and kill it wherever it is.
    char done;
    for (int w = 0; w <= k % 3; ++w) {
      struct pollfd ready = {progress[0], POLLIN, 0};
      ASSERT_EQ(poll(&ready, 1, 10000), 1) << "the writer made no progress at kill " << k;
      ASSERT_EQ(read(progress[0], &done, 1), 1);
    }
    for (int spin = 0; spin < (k * 7919) % 200000; ++spin) asm volatile("");
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(progress[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself at kill " << k;

    std::string now = ReadFile(DoorPath());
    ASSERT_TRUE(now == versions[0] || now == versions[1]) << "kill " << k << ": " << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace door_session_test
