// The direct video writer: which memory and adapter it finds, and how it
// lays cells into memory.
#include <gtest/gtest.h>

#include "platform/bios/bios.h"
#include "platform/clock/clock.h"
#include "platform/screen/screen.h"
#include "video/video.h"

namespace {

using pc::screen::Adapter;

// Runs the writer against the simulated screen and BIOS, then checks what VideoInit left in the
// global VideoWriter or which words reached memory. Use sets up a machine and starts the writer on
// it. SetUp does this with a VGA before each test, and a test that needs other hardware calls Use
// again. The clock is manual throughout, and TearDown restores the real one and drops a forced
// mode.
class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::clock::UseManualClock(0);
    Use(Adapter::kVga);
  }
  void TearDown() override {
    pc::bios::ClearVideoForTest();
    pc::clock::UseRealClock();
  }

  // The order matters: an earlier forced mode is cleared before a new one is set, and VideoInit
  // comes last because it has to find the finished machine.
  static void Use(Adapter a, int forcedMode = -1) {
    pc::screen::ResetForTest(a, 25);
    pc::bios::ClearVideoForTest();
    if (forcedMode >= 0) pc::bios::ForceVideoForTest(a, static_cast<uint8_t>(forcedMode));
    pc::bios::Init();
    VideoInit();
  }

  // Rows and columns count from 1, with 80 two-byte cells to a row: row 25, column 80 is offset 24
  // * 160 + 79 * 2 = 3998.
  static uint16_t At(uint16_t segment, int row, int col) {
    return pc::screen::ReadWord(segment, static_cast<uint32_t>((row - 1) * 160 + (col - 1) * 2));
  }
};

TEST_F(VideoTest, StartUpFindsMemoryAndAdapter) {
  struct Case {
    const char* name;
    Adapter adapter;
    int forcedMode;  // -1: the adapter's own
    uint16_t segment;
    uint8_t type;
    bool snow;
  } cases[] = {
      {"vga", Adapter::kVga, -1, 0xB800, 4, false},
      {"vga in mode 7", Adapter::kVga, 7, 0xB000, 4, false},
      {"mcga", Adapter::kMcga, -1, 0xB800, 3, false},
      {"colour ega", Adapter::kEga, -1, 0xB800, 2, false},
      {"mono ega", Adapter::kEgaMono, -1, 0xB000, 2, false},
      {"colour ega showing mode 7 is an mda", Adapter::kEga, 7, 0xB000, 0, false},
      {"mono ega in a colour mode is a cga", Adapter::kEgaMono, 3, 0xB800, 1, true},
      {"cga", Adapter::kCga, -1, 0xB800, 1, true},
      {"mda", Adapter::kMda, -1, 0xB000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each field starts with a value the case does not expect, so a VideoInit that leaves one
    // unset fails.
    VideoWriter.VideoSegment = 0;
    VideoWriter.AdapterType = 0xFF;
    VideoWriter.SnowCheck = !c.snow;
    Use(c.adapter, c.forcedMode);
    EXPECT_EQ(VideoWriter.VideoSegment, c.segment);
    EXPECT_EQ(VideoWriter.AdapterType, c.type);
    EXPECT_EQ(VideoWriter.SnowCheck, c.snow);
  }
}

TEST_F(VideoTest, TextRunsOnIntoTheNextRow) {
  WriteStringAttr("AB", 1, 80, 0x1E);
  // The attribute is the high byte and the character the low one: 0x1E and 'A' (0x41) make 0x1E41.
  EXPECT_EQ(pc::screen::Cell(1, 80), 0x1E41);
  EXPECT_EQ(pc::screen::Cell(2, 1), 0x1E42);
  EXPECT_EQ(pc::screen::Cell(1, 79), 0x0720) << "nothing before the start";
  EXPECT_EQ(pc::screen::Cell(2, 2), 0x0720) << "nothing after the end";
}

TEST_F(VideoTest, NothingIsClippedAtTheLastRow) {
  WriteStringAttr("xyz", 25, 79, 0x07);
  EXPECT_EQ(At(0xB800, 25, 80), 0x0779);
  EXPECT_EQ(At(0xB800, 26, 1), 0x077A) << "past the 25th row, in memory";
}

TEST_F(VideoTest, EmptyTextWritesNothing) {
  WriteStringAttr("", 3, 3, 0x4F);
  for (int col = 1; col <= 80; ++col) EXPECT_EQ(pc::screen::Cell(3, col), 0x0720);
}

TEST_F(VideoTest, ModeSevenWritesMonochromeMemory) {
  Use(Adapter::kMda);
  WriteStringAttr("m", 2, 3, 0x0F);
  EXPECT_EQ(At(0xB000, 2, 3), 0x0F6D);
  EXPECT_EQ(pc::screen::Cell(2, 3), 0x0F6D) << "the mda shows it";
  EXPECT_EQ(At(0xB800, 2, 3), 0x0720) << "colour memory untouched";
}

TEST_F(VideoTest, RetraceWaitsEndWithTheClockStopped) {
  // The manual clock never moves here; the writer must still get through a
  // whole screen, waiting for a retrace before every cell.
  Use(Adapter::kCga);
  // Without the snow check no retrace wait would run, and the test would prove nothing.
  ASSERT_TRUE(VideoWriter.SnowCheck);
  Text line(std::string(80, '#'));
  for (uint8_t row = 1; row <= 25; ++row) WriteStringAttr(line, row, 1, 0x17);
  EXPECT_EQ(pc::screen::Cell(1, 1), 0x1723);
  EXPECT_EQ(pc::screen::Cell(25, 80), 0x1723);
}

TEST_F(VideoTest, StoresOutsideTheScreenAreDropped) {
  // Row 0 lies before the start of the segment's memory.
  WriteStringAttr("q", 0, 1, 0x07);
  // The whole screen is searched, since a misplaced store could land in any row.
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) ASSERT_EQ(pc::screen::Cell(row, col), 0x0720);
}

}  // namespace
