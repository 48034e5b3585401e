/*
 * Creates node directories by running vireo-node init, starts and stops door processes on them,
 * and measures a process by its pid through /proc. StartDoor turns its options into environment
 * settings, descriptors and an optional pseudo-terminal, and the Door it returns owns the process.
 * The measuring functions keep no state: each call reads the kernel's current figures, so a cost
 * over time is the difference of two calls. When the /proc entries cannot be read they return
 * zero, an empty map or -1 instead of throwing.
 */
#include "bench/whole/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace bench {

// The starting point is arbitrary, so only differences mean anything; setting the system clock
// does not disturb them.
double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

namespace {

// The shell takes everything in single quotes literally except the quote itself, which has to be
// closed, escaped and reopened: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

}  // namespace

Scratch::Scratch() { root_ = test_support::MakeTempDir("vireo-bench"); }

Scratch::~Scratch() {
  // Setting the variable keeps the tree, even with an empty value, since only its presence is
  // tested.
  if (std::getenv("VIREO_BENCH_KEEP")) return;
  const std::string cmd = "rm -rf " + Quote(root_);
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root_.c_str());
}

std::string Scratch::MakeNode(const Programs& p, const std::string& name, int node,
                              const std::vector<std::string>& fields) {
  std::string dir = root_ + "/" + name;
  test_support::ProcessOptions o;
  o.argv = {p.VireoNode(), "init", dir, "--node", std::to_string(node)};
  o.argv.insert(o.argv.end(), fields.begin(), fields.end());
  o.env = test_support::ProgramEnvironment({});
  o.err = test_support::Stream::Collect();
  test_support::Process init(std::move(o));
  // Waiting here means the directory is complete before a door is started on it.
  if (init.Wait() != 0) throw std::runtime_error("vireo-node init " + dir + " failed: " + init.Output());
  return dir;
}

Door StartDoor(const DoorOptions& s) {
  std::vector<std::string> settings = {
      "SYSTEM=C:\\",         "VIREO_DRIVE_C=" + s.nodeDir,
      "VIREO_AUDIO=none",    std::string("VIREO_CONSOLE=") + (s.sysopPty ? "tty" : "none"),
      "TERM=xterm-256color",
  };
  if (!s.line.empty()) settings.push_back("VIREO_COM1=" + s.line);
  settings.insert(settings.end(), s.env.begin(), s.env.end());
  test_support::ProcessOptions o;
  o.argv = {s.program, std::to_string(s.node)};
  o.env = test_support::ProgramEnvironment(settings);
  o.cwd = s.nodeDir;
  o.pty = s.sysopPty;
  o.in = o.out = s.sysopPty ? test_support::Stream::Terminal() : test_support::Stream::Null();
  o.err = test_support::Stream::File(s.nodeDir + "/door.err");
  if (s.callerFd >= 0) o.fds.emplace_back(s.callerFd, 3);
  Door d;
  d.process = std::make_unique<test_support::Process>(std::move(o));
  d.pid = d.process->Pid();
  d.ptyMaster = d.process->Terminal();
  // Hub::Run reads this descriptor after poll; if nothing is there after all, the read then fails
  // with EAGAIN, which Run skips, instead of stalling every stream.
  if (d.ptyMaster >= 0) fcntl(d.ptyMaster, F_SETFL, O_NONBLOCK);
  return d;
}

void StopDoor(Door& d) {
  d.process.reset();  // kills it if it still runs
  // Both values were taken from the process object and mean nothing without it; the kernel may
  // give the pid to another process.
  d.pid = -1;
  d.ptyMaster = -1;
}

double CpuSeconds(pid_t pid) {
  const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  double ns = 0;
  bool any = false;
  if (DIR* dir = opendir(taskDir.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(taskDir + "/" + e->d_name + "/schedstat");
      double run = 0;
      // The first number in schedstat is the time run, in nanoseconds. A thread that ends between
      // the listing and the open fails this read and is passed over.
      if (f >> run) {
        ns += run;
        any = true;
      }
    }
    closedir(dir);
  }
  if (any) return ns * 1e-9;
  // utime and stime are fields 14 and 15, after the command in parentheses.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command may itself hold blanks and parentheses, so the last one is sought. In "42 (a) b) S
  // 1" the text after it starts at S, which is field 3, where the loop begins counting.
  const auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  // Both are in clock ticks: at 100 ticks a second, 150 + 50 gives 2.0 seconds.
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Memory MemoryOf(pid_t pid) {
  Memory m;
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  double value;
  std::string unit;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream l(line);
    // The heading line of smaps_rollup has no number in second place, so it fails here and is
    // skipped. If the file cannot be opened, both figures stay 0.
    if (!(l >> key >> value >> unit)) continue;
    if (key == "Rss:") m.rssKb = value;
    else if (key == "Pss:") m.pssKb = value;
  }
  return m;
}

}  // namespace bench

namespace bench {

int OpenDescriptors(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int n = 0;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

Sleeps SleepsOf(pid_t pid) {
  Sleeps out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name + "/status");
    // The match must be at the start of the line, because nonvoluntary_ctxt_switches contains the
    // same text. The name and its colon are 24 characters, and atol skips the blank after them.
    for (std::string line; std::getline(f, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) out[std::atoi(e->d_name)] = std::atol(line.c_str() + 24);
  }
  closedir(d);
  return out;
}

// Goes by the threads in after: {10: 5, 11: 7} then {10: 8, 12: 2} gives 3 + 2 = 5. Thread 12 is
// new and counts from 0; thread 11 has ended and adds nothing.
long WakesBetween(const Sleeps& before, const Sleeps& after) {
  long wakes = 0;
  for (const auto& [tid, n] : after) {
    auto it = before.find(tid);
    wakes += n - (it == before.end() ? 0 : it->second);
  }
  return wakes;
}

int Threads(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The 8 skips the label and its colon; -1 is returned when the file cannot be read or has no
  // such line.
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

}  // namespace bench
