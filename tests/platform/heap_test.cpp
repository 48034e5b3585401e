#include <gtest/gtest.h>

#include "platform/dos/dos.h"

namespace {

using pc::dos::HeapAlloc;
using pc::dos::HeapFree;
using pc::dos::MaxAvail;
using pc::dos::MemAvail;

class Heap : public ::testing::Test {
 protected:
  void SetUp() override { pc::dos::ResetHeap(1000); }
  void TearDown() override { pc::dos::ResetHeap(600000); }
};

TEST_F(Heap, AllocationsComeOutOfTheArena) {
  EXPECT_EQ(MemAvail(), 1000u);
  void* a = HeapAlloc(100);
  void* b = HeapAlloc(3);  // rounded up to 8
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // 100 rounds up to 104 and 3 to 8, leaving 888 bytes in one piece, so the largest block equals
  // the total.
  EXPECT_EQ(MemAvail(), 1000u - 104 - 8);
  EXPECT_EQ(MaxAvail(), MemAvail());
  EXPECT_EQ(HeapAlloc(1000), nullptr);
  EXPECT_EQ(HeapAlloc(1u << 30), nullptr);
}

// The arena's pages come from the kernel as they are first used; a block
// never used before reads as zeros, all 600000 bytes of it.
TEST_F(Heap, AFreshArenaReadsAsZeros) {
  pc::dos::ResetHeap(600000);
  auto* p = static_cast<const unsigned char*>(HeapAlloc(600000));
  ASSERT_NE(p, nullptr);
  size_t nonZero = 0;
  for (size_t i = 0; i < 600000; ++i) nonZero += p[i] != 0;
  EXPECT_EQ(nonZero, 0u);
}

TEST_F(Heap, FirstFitReusesTheFirstHoleAndFreeCoalesces) {
  void* a = HeapAlloc(200);
  void* b = HeapAlloc(200);
  void* c = HeapAlloc(200);
  void* d = HeapAlloc(200);
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(MemAvail(), 200u);
  HeapFree(b, 200);
  HeapFree(d, 200);  // merges with the free tail
  EXPECT_EQ(MemAvail(), 600u);
  // The hole at b has 200 bytes; d and the 200-byte tail make 400. The total is 600, but no single
  // request above 400 fits.
  EXPECT_EQ(MaxAvail(), 400u);
  void* e = HeapAlloc(150);
  EXPECT_EQ(e, b);  // the first hole that fits
  HeapFree(e, 150);
  HeapFree(c, 200);  // joins the hole before it and the tail after it
  EXPECT_EQ(MaxAvail(), 800u);
  HeapFree(a, 200);
  EXPECT_EQ(MaxAvail(), 1000u);
  EXPECT_EQ(HeapAlloc(1000), a);
}

TEST_F(Heap, FreeingWhatIsNotAllocatedChangesNothing) {
  void* a = HeapAlloc(100);
  int outside;
  HeapFree(&outside, 100);
  HeapFree(nullptr, 100);
  // The size given here is the rounded one; 100 and 104 both stand for the same 104-byte block.
  HeapFree(a, 104);
  HeapFree(a, 104);  // twice
  EXPECT_EQ(MemAvail(), 1000u);
  EXPECT_EQ(MaxAvail(), 1000u);
}

}  // namespace
