#include "bench/whole/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace bench {

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

namespace {

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// The environment a door gets: ours without any VIREO_ setting the shell
// that runs the benchmark may carry, then the door's own.
std::vector<std::string> DoorEnvironment(const DoorOptions& s) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "VIREO_", 6) == 0 || std::strncmp(*e, "SYSTEM=", 7) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back("SYSTEM=C:\\");
  env.push_back("VIREO_DRIVE_C=" + s.nodeDir);
  env.push_back("VIREO_AUDIO=none");
  env.push_back(std::string("VIREO_CONSOLE=") + (s.sysopPty ? "tty" : "none"));
  env.push_back("TERM=xterm-256color");
  if (!s.line.empty()) env.push_back("VIREO_COM1=" + s.line);
  for (const std::string& e : s.env) env.push_back(e);
  return env;
}

}  // namespace

Scratch::Scratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vireo-bench-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("cannot make a temporary directory: " + tmpl);
  root_ = buf.data();
}

Scratch::~Scratch() {
  if (std::getenv("VIREO_BENCH_KEEP")) return;
  const std::string cmd = "rm -rf " + Quote(root_);
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root_.c_str());
}

std::string Scratch::MakeNode(const Programs& p, const std::string& name, int node,
                              const std::vector<std::string>& fields) {
  const std::string dir = root_ + "/" + name;
  std::string cmd = Quote(p.VireoNode()) + " init " + Quote(dir) + " --node " + std::to_string(node);
  for (const std::string& f : fields) cmd += " " + Quote(f);
  cmd += " >/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("vireo-node init failed: " + cmd);
  return dir;
}

Door StartDoor(const DoorOptions& s) {
  Door d;
  int slave = -1;
  if (s.sysopPty) {
    struct winsize ws {25, 80, 0, 0};
    if (openpty(&d.ptyMaster, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    fcntl(d.ptyMaster, F_SETFD, FD_CLOEXEC);
    fcntl(d.ptyMaster, F_SETFL, O_NONBLOCK);
  }
  // Everything the child needs is made before fork: the benchmark has
  // threads, so the child may only make async-signal-safe calls.
  std::vector<std::string> env = DoorEnvironment(s);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = s.program;
  std::string nodeArg = std::to_string(s.node);
  char* argv[] = {prog.data(), nodeArg.data(), nullptr};
  const std::string errPath = s.nodeDir + "/door.err";
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);

  d.pid = fork();
  if (d.pid < 0) throw std::runtime_error("fork failed");
  if (d.pid == 0) {
    setsid();
    int in = null, out = null;
    if (slave >= 0) {
      ioctl(slave, TIOCSCTTY, 0);
      in = out = slave;
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err >= 0 ? err : null, 2);
    if (s.callerFd == 3) fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    else if (s.callerFd >= 0) dup2(s.callerFd, 3);
    const int firstToClose = s.callerFd >= 0 ? 4 : 3;
    for (int fd = firstToClose; fd < 1024; ++fd) close(fd);
    if (chdir(s.nodeDir.c_str()) != 0) _exit(126);
    execve(prog.c_str(), argv, envp.data());
    _exit(127);
  }
  if (slave >= 0) close(slave);
  if (err >= 0) close(err);
  if (null >= 0) close(null);
  return d;
}

void StopDoor(Door& d) {
  if (d.pid > 0) {
    kill(d.pid, SIGKILL);
    waitpid(d.pid, nullptr, 0);
    d.pid = -1;
  }
  if (d.ptyMaster >= 0) {
    close(d.ptyMaster);
    d.ptyMaster = -1;
  }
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
  const auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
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

int Threads(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

}  // namespace bench
