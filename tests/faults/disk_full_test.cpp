// The disk fills up under the door: while it copies the session to the
// capture file, and when it writes the door information file back at the
// exit. Either is a run-time error (101, disk write error) that ends the
// door at once, and the BBS keeps its door information file whole, as it
// wrote it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/e2e/door_run.h"
#include "tests/faults/faults.h"
#include "tests/support/file_size_limit.h"

namespace {

using e2e::DoorRun;
using e2e::DoorRunSetup;

constexpr int kDiskWriteError = 101;

using test_support::FileSizeLimit;

// Files larger than this take nothing more: the record (1453 bytes) no
// longer fits.
constexpr rlim_t kNoRoomForTheRecord = 1000;

// The capture file already holds more than the disk lets any file have, so
// the door's appending to it fails while everything else it writes (the
// record, the screen dump, its stderr) has room.
constexpr rlim_t kRoomForAllButTheCapture = 512 * 1024;
std::shared_ptr<void> FillForTheCapture(DoorRun& s) {
  s.node.WriteFile("CAPTURE/VRCAP1.CAP", std::string(2 * kRoomForAllButTheCapture, 'c'));
  return std::make_shared<FileSizeLimit>(kRoomForAllButTheCapture);
}

struct Case {
  const char* name;
  std::vector<std::string> init;
  // Fills the disk for the door about to start; what it returns lives as
  // long as the door runs.
  std::function<std::shared_ptr<void>(DoorRun&)> fill;
  // Takes the door to the write that fails (nothing: it fails by itself).
  std::function<void(DoorRun&)> drive;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

const Case kCases[] = {
    {"CaptureFile", {"--capture", "1"}, FillForTheCapture, [](DoorRun&) {}},
    {"DoorInformationFile",
     {},
     [](DoorRun&) { return std::shared_ptr<void>(std::make_shared<FileSizeLimit>(kNoRoomForTheRecord)); },
     [](DoorRun& s) {
       ASSERT_TRUE(s.AtMenu());
       s.Type("\r");  // leaves the menu: straight to the door exit
     }},
};

class DiskFull : public ::testing::TestWithParam<Case> {};

TEST_P(DiskFull, StopsWithAWriteErrorAndLeavesTheRecordWhole) {
  const Case& c = GetParam();
  DoorRunSetup setup;
  setup.init = c.init;
  DoorRun s(setup);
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
  DoorRunSetup setup;
  setup.init = {"--capture", "1"};
  DoorRun s(setup);
  {
    std::shared_ptr<void> full = FillForTheCapture(s);
    ASSERT_TRUE(s.Start());
  }
  ASSERT_EQ(s.End(), kDiskWriteError) << s.door->Stderr();
  EXPECT_NE(s.Dump().Text().find("Runtime error 101 at "), std::string::npos) << s.Dump().Text();
}

}  // namespace
