// Door processes for the whole-program benchmarks: nodes made with
// vireo-node init, doors started the way a BBS starts them (the caller's
// socket as descriptor 3, the sysop's console on a pseudo-terminal or
// none), and what a process costs: CPU time of all its threads, its
// resident memory, its descriptors and threads.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace bench {

// Where the built programs are.
struct Programs {
  std::string buildDir;
  std::string Door(const std::string& name) const { return buildDir + "/pager/" + name; }
  std::string VireoNode() const { return buildDir + "/bin/vireo-node"; }
  // A process blocked in poll with no timeout: what waiting costs at least.
  std::string Floor() const { return floorDir + "/bench/idle_floor"; }
  std::string floorDir;  // the benchmarks' own build
};

// A node directory of its own under a temporary root, removed with it.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  const std::string& Root() const { return root_; }
  // vireo-node init ROOT/name --node N plus the given fields; the path.
  std::string MakeNode(const Programs& p, const std::string& name, int node, const std::vector<std::string>& fields);

 private:
  std::string root_;
};

struct DoorOptions {
  std::string program;  // path
  std::string nodeDir;
  int node = 1;
  std::string line;              // VIREO_COM1, empty: none
  int callerFd = -1;             // becomes descriptor 3 of the door
  bool sysopPty = true;          // console on a pseudo-terminal; else VIREO_CONSOLE=none
  std::vector<std::string> env;  // NAME=VALUE, after the defaults
};

struct Door {
  std::unique_ptr<test_support::Process> process;
  pid_t pid = -1;
  int ptyMaster = -1;  // -1 without a console; not blocking
};

Door StartDoor(const DoorOptions& door);
// Kills the door (if it still runs) and reaps it.
void StopDoor(Door& d);

// CPU seconds all threads of a process have used so far (the scheduler's
// own nanosecond count; the process's utime+stime when that is missing).
double CpuSeconds(pid_t pid);

struct Memory {
  double rssKb = 0;
  double pssKb = 0;
};
Memory MemoryOf(pid_t pid);

// Descriptors a process holds open, and its threads; -1 when it is gone.
int OpenDescriptors(pid_t pid);
int Threads(pid_t pid);

// How many times each thread of a process has gone to sleep so far
// (voluntary context switches), by thread id; and what woke between two
// such readings, threads that began in between included.
using Sleeps = std::map<int, long>;
Sleeps SleepsOf(pid_t pid);
long WakesBetween(const Sleeps& before, const Sleeps& after);

double Now();  // seconds, monotonic

}  // namespace bench
