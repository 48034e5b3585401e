// The 8259 on its own: which request it presents to the CPU while others
// are in service.
#include <gtest/gtest.h>

#include "platform/machine/pic8259.h"

namespace pc::machine {
namespace {

TEST(Pic8259, InServiceBlocksItsOwnLevelAndBelowButNotAbove) {
  Pic8259 pic(0x08, 0x00);
  pic.SetInput(4, true);
  ASSERT_EQ(pic.Pending(), 4);
  pic.Acknowledge(4);
  EXPECT_EQ(pic.InService(), 0x10);
  pic.SetInput(4, false);
  pic.SetInput(4, true);
  pic.SetInput(6, true);
  EXPECT_EQ(pic.Pending(), -1) << "4 and 6 wait while 4 is in service";
  pic.SetInput(3, true);
  EXPECT_EQ(pic.Pending(), 3) << "a higher level may interrupt";
  pic.Acknowledge(3);
  pic.Write(0, 0x20);  // non-specific EOI ends the highest in service: 3
  EXPECT_EQ(pic.InService(), 0x10);
  EXPECT_EQ(pic.Pending(), -1);
  pic.Write(0, 0x64);  // specific EOI for level 4
  EXPECT_EQ(pic.InService(), 0x00);
  EXPECT_EQ(pic.Pending(), 4);
  pic.Write(1, 0x10);  // masked now
  EXPECT_EQ(pic.Pending(), 6);
  EXPECT_EQ(pic.VectorFor(6), 0x0E);
}

}  // namespace
}  // namespace pc::machine
