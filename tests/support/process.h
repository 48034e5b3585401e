// A program under test as a child process: started with the environment,
// working directory and descriptors its test gives it, optionally on a
// pseudo-terminal of its own as its controlling terminal, its output
// collected, waited for with a deadline and killed with its process group.
// The one launcher of the suites that run whole programs, the benchmarks
// and the soak.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/wait_until.h"

namespace test_support {

// The environment a program under test gets: this process's without the
// machine's settings (VIREO_...) that the shell running the tests may carry,
// so that a program sees only the settings its test gives it; then set, a
// later entry (NAME=VALUE) replacing an earlier one of the same name; then
// the names in unset taken out.
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& set,
                                            const std::vector<std::string>& unset = {});

// Where one of the child's standard streams goes.
struct Stream {
  enum class Kind {
    kNull,      // /dev/null
    kInherit,   // this process's own
    kTerminal,  // the pseudo-terminal (ProcessOptions::pty)
    kCollect,   // a pipe whose bytes Process::Output() gathers
    kFile,      // a file, made or emptied (path)
    kFd,        // a descriptor of this process (fd)
  };
  Kind kind = Kind::kNull;
  std::string path;
  int fd = -1;

  static Stream Null() { return {}; }
  static Stream Inherit() { return {Kind::kInherit, "", -1}; }
  static Stream Terminal() { return {Kind::kTerminal, "", -1}; }
  static Stream Collect() { return {Kind::kCollect, "", -1}; }
  static Stream File(std::string p) { return {Kind::kFile, std::move(p), -1}; }
  static Stream Fd(int f) { return {Kind::kFd, "", f}; }
};

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // its whole environment (see ProgramEnvironment)
  std::string cwd;                // empty: this process's
  Stream in, out, err;            // /dev/null unless set
  // Descriptors it inherits besides its standard streams: {ours, its}.
  std::vector<std::pair<int, int>> fds;
  // A pseudo-terminal of rows by cols as its controlling terminal, in a
  // session of its own; Process::Terminal() is the master side.
  bool pty = false;
  int rows = 25, cols = 80;
  // false: the terminal is only handed over as the streams that name it, as
  // a program that opens one for a child without setsid and TIOCSCTTY does;
  // the child has the session and group `group` says.
  bool ptyControlling = true;
  // The terminal made raw before the child starts (a program handing on a
  // terminal it has set up itself); else in the kernel's cooked modes.
  bool ptyRaw = false;
  // Keys typed at the terminal before the child starts: they wait in its
  // input queue, taken in the modes the terminal had when they came.
  std::string typedAhead;
  // Whether Output() also gathers what it writes to its terminal (else the
  // test reads Terminal() itself).
  bool collectTerminal = false;
  // Without a terminal: a session of its own (no controlling terminal), or
  // only a process group of its own, or neither (it stays in this process's
  // group and session, and only itself is killed).
  enum class Group { kSession, kGroup, kSame };
  Group group = Group::kSession;
};

// Used from one thread (the collector inside keeps to itself).
class Process {
 public:
  // Starts the program; throws std::runtime_error when the child cannot be
  // made. A program that cannot be run exits with 127 (126: no such
  // working directory), as a shell's child does.
  explicit Process(ProcessOptions options);
  ~Process();  // kills it (and its group) when it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  const ProcessOptions& Options() const { return o_; }
  // The master side of its pseudo-terminal; -1 without one.
  int Terminal() const { return master_; }
  // Keys as its terminal sends them.
  void Type(const std::string& bytes);
  // Gives its terminal a new size, as a terminal window that is resized
  // does: the kernel sends SIGWINCH to the terminal's foreground process
  // group when the size changed.
  void ResizeTerminal(int rows, int cols);
  // Closes the terminal's master side, as a window that is closed does: the
  // program's terminal hangs up.
  void HangUp();

  // What it wrote to the collected streams so far.
  std::string Output();
  bool WaitOutput(const std::string& text, std::chrono::milliseconds limit = kPatience);

  // Reaps it when it has ended; true while it runs.
  bool Running();
  // Waits for its end and for the last of its collected output; its exit
  // code (128 + the signal when one ended it), or -1 when it did not end
  // within the limit (it and its group are then killed).
  int Wait(std::chrono::milliseconds limit = kPatience);
  // Waits for its end without killing it at the limit; false then.
  bool Exited(std::chrono::milliseconds limit = kPatience);
  // As waitpid gave it, once it has ended.
  int Status() const { return status_; }
  int ExitCode() const;
  // SIGKILL to it (to its group when it has one of its own), then reaps it.
  void Kill();

 private:
  void Collect();
  bool HasGroup() const;
  ProcessOptions o_;
  pid_t pid_ = -1;
  int master_ = -1;
  int collect_ = -1;  // read side of the collected streams' pipe
  int stop_[2] = {-1, -1};
  std::thread collector_;
  std::mutex m_;
  std::condition_variable more_;
  std::string output_;
  bool collectorDone_ = false;  // every collected stream has ended
  bool stopping_ = false;       // the collector is to end now
  bool hangUp_ = false;         // the collector is to let go of the terminal
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace test_support
