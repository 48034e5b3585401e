/*
 * Starts a child with fork and execve, and gathers its output on a separate thread. The
 * constructor opens and arranges everything first, the child only moves descriptors and execs, and
 * the parent then closes its copies so that end of file can reach the collector. That thread
 * appends to output_ under m_ and signals more_, on which WaitOutput, Wait and HangUp sleep; a
 * byte in the stop_ pipe wakes it from poll. Running and Kill do the reaping, and reaped_ keeps a
 * pid that has been given back from being waited for or signalled again.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace test_support {

std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& set,
                                            const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  // The name keeps its '=', so "TERM=xterm" is matched as "TERM=" and leaves "TERMINFO=..." alone.
  auto put = [&env](const std::string& kv) {
    const std::string name = kv.substr(0, kv.find('=') + 1);
    for (std::string& e : env)
      if (e.compare(0, name.size(), name) == 0) {
        e = kv;
        return;
      }
    env.push_back(kv);
  };
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VIREO_", 6) != 0) put(*e);
  for (const std::string& kv : set) put(kv);
  // Runs last, so a name in both set and unset ends up absent.
  for (const std::string& name : unset)
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
  return env;
}

namespace {

// Reads errno, so it must directly follow the call that failed.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("cannot start a program: " + what + ": " + std::strerror(errno));
}

// Descriptors opened for one stream before the fork; -1 for one the child
// keeps as it is.
int OpenFor(const Stream& s, int target, int nul, int slave, int collectWrite) {
  switch (s.kind) {
    case Stream::Kind::kNull: return nul;
    case Stream::Kind::kInherit: return -1;
    case Stream::Kind::kTerminal:
      if (slave < 0) throw std::runtime_error("cannot start a program: a stream goes to a terminal it does not have");
      return slave;
    case Stream::Kind::kCollect: return collectWrite;
    // The one kind that opens a descriptor here; the constructor closes it after the fork. A kFd
    // descriptor stays the caller's to close.
    case Stream::Kind::kFile: {
      const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
      const int fd = open(s.path.c_str(), flags | O_CLOEXEC, 0644);
      if (fd < 0) Fail(s.path);
      return fd;
    }
    case Stream::Kind::kFd: return s.fd;
  }
  return -1;
}

}  // namespace

Process::Process(ProcessOptions options) : o_(std::move(options)) {
  if (o_.argv.empty()) throw std::runtime_error("cannot start a program: no program given");
  // Everything the child needs is made before the fork: the test has other
  // threads, so the child may only make async-signal-safe calls.
  std::vector<char*> argv, envp;
  // The pointers lead into o_'s own strings, which must not change before execve.
  for (std::string& a : o_.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : o_.env) envp.push_back(e.data());
  envp.push_back(nullptr);

  if (pipe2(stop_, O_CLOEXEC) != 0) Fail("pipe");
  int slave = -1;
  if (o_.pty) {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(o_.rows);
    ws.ws_col = static_cast<unsigned short>(o_.cols);
    if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) Fail("openpty");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    if (o_.ptyRaw) {
      struct termios t;
      if (tcgetattr(slave, &t) != 0) Fail("tcgetattr");
      cfmakeraw(&t);
      if (tcsetattr(slave, TCSANOW, &t) != 0) Fail("tcsetattr");
    }
    // Typed only after the modes are set, because the terminal treats input as it arrives: in
    // cooked modes a '\r' is already queued as '\n'.
    for (size_t done = 0; done < o_.typedAhead.size();) {
      const ssize_t w = write(master_, o_.typedAhead.data() + done, o_.typedAhead.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) Fail("typing ahead");
      done += static_cast<size_t>(w);
    }
  }
  const Stream* streams[3] = {&o_.in, &o_.out, &o_.err};
  int collectWrite = -1;
  // Output and error share one pipe, so output_ holds their bytes in the order they were written.
  if (std::any_of(std::begin(streams), std::end(streams),
                  [](const Stream* s) { return s->kind == Stream::Kind::kCollect; })) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) Fail("pipe");
    collect_ = p[0];
    collectWrite = p[1];
  }
  const int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nul < 0) Fail("/dev/null");
  int sources[3];
  // What the parent closes after the fork. The slave and the pipe's write end are left out, since
  // several streams may share them and each must be closed once.
  std::vector<int> opened = {nul};
  for (int target = 0; target < 3; ++target) {
    sources[target] = OpenFor(*streams[target], target, nul, slave, collectWrite);
    if (streams[target]->kind == Stream::Kind::kFile) opened.push_back(sources[target]);
  }
  // The descriptors the child keeps above its standard streams, in order,
  // so that it can close the gaps between them.
  std::vector<int> kept;
  for (const auto& [ours, its] : o_.fds) kept.push_back(its);
  std::sort(kept.begin(), kept.end());
  const bool ownsTerminal = o_.pty && o_.ptyControlling;
  const bool ownSession = ownsTerminal || o_.group == ProcessOptions::Group::kSession;
  const bool ownGroup = o_.group == ProcessOptions::Group::kGroup;
  const char* cwd = o_.cwd.empty() ? nullptr : o_.cwd.c_str();

  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    // Either call makes the child's pid its group number too, which is what lets Kill signal
    // -pid_. TIOCSCTTY below needs a session leader, so setsid comes first.
    if (ownSession) setsid();
    else if (ownGroup) setpgid(0, 0);
    if (ownsTerminal) ioctl(slave, TIOCSCTTY, 0);
    for (int target = 0; target < 3; ++target) {
      if (sources[target] < 0) continue;
      if (sources[target] == target) fcntl(target, F_SETFD, 0);  // dup2 onto itself keeps close-on-exec
      else if (dup2(sources[target], target) < 0) _exit(125);
    }
    for (const auto& [ours, its] : o_.fds) {
      if (ours == its) fcntl(its, F_SETFD, 0);
      else if (dup2(ours, its) < 0) _exit(125);
    }
    // Closes the gaps between kept descriptors. With 3 and 7 kept, 3 moves from to 4, 7 closes 4
    // to 6 and moves from to 8, and the last call closes 8 and up. This also catches descriptors
    // the test opened without close-on-exec.
    unsigned from = 3;
    for (int fd : kept) {
      if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
      from = std::max(from, static_cast<unsigned>(fd) + 1);
    }
    close_range(from, ~0U, 0);
    // A relative argv[0] is looked up from the new directory, while the kFile paths were already
    // opened from the parent's.
    if (cwd && chdir(cwd) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    // _exit, not exit: the child must not run the parent's exit handlers or flush its copied stdio
    // buffers.
    _exit(127);
  }
  // While the parent held a write end or the slave, the collector would never see the streams end.
  for (int fd : opened) close(fd);
  if (slave >= 0) close(slave);
  if (collectWrite >= 0) close(collectWrite);
  if (collect_ >= 0 || (o_.collectTerminal && master_ >= 0)) collector_ = std::thread([this] { Collect(); });
  else collectorDone_ = true;
}

Process::~Process() {
  if (!reaped_ && pid_ > 0) Kill();
  if (collector_.joinable()) {
    {
      std::lock_guard<std::mutex> g(m_);
      stopping_ = true;
    }
    // The flag is set before the byte is sent, so the woken collector finds it. The descriptors
    // are closed only after the join, when nobody polls them.
    char b = 1;
    (void)!write(stop_[1], &b, 1);
    collector_.join();
  }
  if (master_ >= 0) close(master_);
  if (collect_ >= 0) close(collect_);
  close(stop_[0]);
  close(stop_[1]);
}

// Reads the collected streams until each has ended, the terminal until the
// program's side of it is closed by everyone who had it (or the test hangs
// it up), so that a program is never blocked on a full pipe or terminal.
void Process::Collect() {
  int pipeFd = collect_;
  int terminal = o_.collectTerminal ? master_ : -1;
  char buf[4096];
  while (pipeFd >= 0 || terminal >= 0) {
    // poll skips negative descriptors, so a stream that has ended just drops out.
    struct pollfd p[3] = {{stop_[0], POLLIN, 0}, {pipeFd, POLLIN, 0}, {terminal, POLLIN, 0}};
    if (poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The byte only wakes the thread; the flags say why. Streams that were ready too are picked up
    // by the next poll.
    if (p[0].revents) {
      (void)!read(stop_[0], buf, sizeof buf);
      std::lock_guard<std::mutex> g(m_);
      if (stopping_) break;
      if (hangUp_ && terminal >= 0) {
        close(master_);
        master_ = terminal = -1;
        more_.notify_all();
      }
      continue;
    }
    for (int i = 1; i < 3; ++i) {
      if (!p[i].revents) continue;
      const ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::lock_guard<std::mutex> g(m_);
      if (n > 0) output_.append(buf, static_cast<size_t>(n));
      else if (i == 1) pipeFd = -1;  // every writer has closed it
      else terminal = -1;            // EIO: nobody holds the terminal any more
      more_.notify_all();
    }
  }
  // Reached on every way out of the loop, so no waiter is left waiting for a collector that has
  // gone.
  std::lock_guard<std::mutex> g(m_);
  collectorDone_ = true;
  more_.notify_all();
}

void Process::Type(const std::string& bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0 && master_ >= 0) {
    const ssize_t w = write(master_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void Process::ResizeTerminal(int rows, int cols) {
  std::lock_guard<std::mutex> g(m_);
  if (master_ < 0) return;
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(master_, TIOCSWINSZ, &ws);
}

void Process::HangUp() {
  std::unique_lock<std::mutex> g(m_);
  if (master_ < 0) return;
  if (o_.collectTerminal && !collectorDone_) {
    // The collector may be in a poll on it: it lets go of it itself.
    hangUp_ = true;
    char b = 1;
    (void)!write(stop_[1], &b, 1);
    // The wait releases m_, which the collector needs to close the terminal and set master_ to -1.
    more_.wait(g, [&] { return master_ < 0 || collectorDone_; });
    if (master_ < 0) return;
  }
  close(master_);
  master_ = -1;
}

std::string Process::Output() {
  std::lock_guard<std::mutex> g(m_);
  return output_;
}

bool Process::WaitOutput(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(m_);
  // Searches all output so far, so text that came before the call counts.
  return more_.wait_for(g, limit, [&] { return output_.find(text) != std::string::npos; });
}

bool Process::Running() {
  if (reaped_) return false;
  if (waitpid(pid_, &status_, WNOHANG) != pid_) return true;
  reaped_ = true;
  return false;
}

bool Process::Exited(std::chrono::milliseconds limit) {
  return WaitUntil([&] { return !Running(); }, limit);
}

int Process::Wait(std::chrono::milliseconds limit) {
  if (!Exited(limit)) {
    Kill();
    return -1;
  }
  // What it wrote last is read before its exit code is told; a grandchild
  // that keeps the streams open is not waited for long.
  std::unique_lock<std::mutex> g(m_);
  more_.wait_for(g, std::chrono::seconds(5), [&] { return collectorDone_; });
  return ExitCode();
}

int Process::ExitCode() const {
  if (!reaped_) return -1;
  // An exit with 3 gives 3; an end by SIGTERM (15) gives 143.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

// Must agree with ownSession and ownGroup in the constructor, or Kill would signal a group that
// the child does not lead.
bool Process::HasGroup() const { return (o_.pty && o_.ptyControlling) || o_.group != ProcessOptions::Group::kSame; }

void Process::Kill() {
  if (reaped_ || pid_ <= 0) return;
  if (HasGroup()) kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);  // also before it has made its group
  waitpid(pid_, &status_, 0);
  reaped_ = true;
}

}  // namespace test_support
