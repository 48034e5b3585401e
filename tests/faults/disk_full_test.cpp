// The disk fills up under the door: while it copies the session to the
// capture file, and when it writes the door information file back at the
// exit. Either is a run-time error (101, disk write error) that ends the
// door at once, and the BBS keeps its door information file whole, as it
// wrote it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>

#include "tests/e2e/session.h"
#include "tests/faults/faults.h"

namespace {

using e2e::Session;
using e2e::SessionSetup;

constexpr int kDiskWriteError = 101;

// Files the door writes from now on stop growing at this size, as on a
// disk that is full: the record (1453 bytes) no longer fits.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Past the limit a write fails with EFBIG instead of killing the writer.
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit r = saved_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  struct rlimit saved_;
};

struct Case {
  const char* name;
  std::vector<std::string> init;
  // Fills the disk for the door about to start; what it returns lives as
  // long as the door runs.
  std::function<std::shared_ptr<void>(Session&)> fill;
  // Takes the door to the write that fails (nothing: it fails by itself).
  std::function<void(Session&)> drive;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

const Case kCases[] = {
    {"CaptureFile",
     {"--capture", "1"},
     [](Session& s) {
       // A device that takes nothing: every write to it fails with ENOSPC.
       EXPECT_EQ(symlink("/dev/full", s.node.CapturePath().c_str()), 0);
       return std::shared_ptr<void>();
     },
     [](Session&) {}},
    {"DoorInformationFile",
     {},
     [](Session&) { return std::shared_ptr<void>(std::make_shared<FileSizeLimit>(1000)); },
     [](Session& s) {
       ASSERT_TRUE(s.AtMenu());
       s.Type("\r");  // leaves the menu: straight to the door exit
     }},
};

class DiskFull : public ::testing::TestWithParam<Case> {};

TEST_P(DiskFull, StopsWithAWriteErrorAndLeavesTheRecordWhole) {
  const Case& c = GetParam();
  SessionSetup setup;
  setup.init = c.init;
  Session s(setup);
  {
    std::shared_ptr<void> full = c.fill(s);
    ASSERT_TRUE(s.Start());
  }
  c.drive(s);
  ASSERT_EQ(s.End(), kDiskWriteError) << s.door->Stderr();

  EXPECT_TRUE(e2e::DoorInfoUntouched(s.node));
  EXPECT_EQ(s.node.ReadFile("CONFIG.1"), s.node.initialConfig);
  // No half-written replacement is left beside the record.
  EXPECT_EQ(faults::CountEntries(s.node.Path("DOORS"), ".VRDOOR"), 0);
  // The port layer's closing at the end still let go of the caller.
  EXPECT_TRUE(s.caller->WaitClosedByDoor());
}

INSTANTIATE_TEST_SUITE_P(WhenWriting, DiskFull, ::testing::ValuesIn(kCases), CaseName);

// The report of the stop reaches the local console: a dump needs room, so
// only the capture case, whose disk is full for one file alone, shows it.
TEST(DiskFullReport, ShowsTheRunTimeErrorOnTheLocalScreen) {
  SessionSetup setup;
  setup.init = {"--capture", "1"};
  Session s(setup);
  ASSERT_EQ(symlink("/dev/full", s.node.CapturePath().c_str()), 0);
  ASSERT_TRUE(s.Start());
  ASSERT_EQ(s.End(), kDiskWriteError) << s.door->Stderr();
  EXPECT_NE(s.Dump().Text().find("Runtime error 101 at "), std::string::npos) << s.Dump().Text();
}

}  // namespace
