// A thread that runs for microseconds when something wakes it (a UART's
// worker, the foreground answering a key) asks the scheduler for the
// shortest time slice. On a machine whose cores are busy with other work,
// the scheduler then runs it as soon as it wakes, instead of after the
// running task's slice (about 3 ms); its share of the CPU stays what it
// was. Policy, nice value and priority are kept as the thread has them. A
// thread or program started from the thread gets the scheduler's defaults,
// not the short slice. A kernel without slices for ordinary threads (before
// Linux 6.12) keeps no request and schedules as before.
#pragma once

#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

namespace pc::posix {

// The scheduler's attributes (sched_setattr(2)), of which only the slice
// is set here.
struct SchedAttr {
  uint32_t size = sizeof(SchedAttr);
  uint32_t policy = 0;
  uint64_t flags = 0;
  int32_t nice = 0;
  uint32_t priority = 0;
  uint64_t runtime = 0;  // for an ordinary thread: the slice it asks for, in ns
  uint64_t deadline = 0;
  uint64_t period = 0;
  uint32_t utilMin = 0;
  uint32_t utilMax = 0;
};

// The shortest slice the kernel grants (it raises shorter requests to it).
constexpr uint64_t kShortSliceNs = 100000;
constexpr uint64_t kSchedResetOnFork = 0x01;

// The attributes of thread tid (0: the calling thread); false when the
// kernel has no sched_getattr or no such thread.
inline bool ThreadSchedAttr(SchedAttr& a, pid_t tid = 0) {
  a = SchedAttr{};
  return syscall(SYS_sched_getattr, tid, &a, sizeof a, 0) == 0;
}

// Asks for the short slice for the calling thread; true when the kernel
// took the request. A real-time thread is left as it is.
inline bool AskForShortSlice() {
  SchedAttr a;
  if (!ThreadSchedAttr(a)) return false;
  if (a.policy != SCHED_OTHER && a.policy != SCHED_BATCH) return false;
  a.size = sizeof a;
  a.runtime = kShortSliceNs;
  a.flags = kSchedResetOnFork;
  return syscall(SYS_sched_setattr, 0, &a, 0) == 0;
}

}  // namespace pc::posix
