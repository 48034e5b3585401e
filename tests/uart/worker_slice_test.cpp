// The UART's worker asks for the short slice (platform/posix/short_slice.h):
// a received byte and an echo are handed on at its wake, not after another
// task's slice on a busy machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/posix/short_slice.h"
#include "tests/uart/uart_rig.h"

namespace {

using namespace uart_test;

int ThreadsWithTheShortSlice() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    pc::posix::SchedAttr a;
    const pid_t tid = static_cast<pid_t>(std::stol(e.path().filename().string()));
    if (pc::posix::ThreadSchedAttr(a, tid) && a.runtime == pc::posix::kShortSliceNs) ++n;
  }
  return n;
}

bool KernelKeepsSlices() {
  bool kept = false;
  std::thread([&kept] {
    pc::posix::SchedAttr a;
    kept = pc::posix::AskForShortSlice() && pc::posix::ThreadSchedAttr(a) && a.runtime == pc::posix::kShortSliceNs;
  }).join();
  return kept;
}

TEST(UartWorker, AsksForTheShortSlice) {
  if (!KernelKeepsSlices()) GTEST_SKIP() << "this kernel keeps no slice for ordinary threads";
  const int before = ThreadsWithTheShortSlice();
  {
    Port p = MakePort("null,pace=off");
    ASSERT_NE(p.dev, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return ThreadsWithTheShortSlice() == before + 1; }));
    p.dev->Stop();
  }
  EXPECT_EQ(ThreadsWithTheShortSlice(), before);
}

}  // namespace
