// Power-on, the run of the program's body, and every way it can end.
//
// SIGTERM, SIGHUP and SIGINT are blocked in every thread of the machine and
// collected by a watcher thread. The watcher asks the foreground to stop; the
// foreground notices at its next platform poll and ends through Halt, so the
// exit chain runs on the thread that owns the program's state. A foreground
// that does not get there within a second (stuck with interrupts off, or in
// a loop that never polls) is ended by the watcher itself.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "platform/bios/bios.h"
#include "platform/clock/clock.h"
#include "platform/clock/events.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/report.h"
#include "platform/dos/termination.h"
#include "platform/machine/machine.h"
#include "platform/posix/fd.h"
#include "platform/posix/short_slice.h"
#include "platform/posix/wake_event.h"
#include "platform/remote/remote_console.h"
#include "platform/screen/screen.h"
#include "platform/settings/settings.h"
#include "platform/trace/trace.h"
#include "platform/uart/uart.h"

namespace pc::dos {
namespace {

constexpr auto kForegroundGrace = std::chrono::seconds(1);
constexpr auto kChainGrace = std::chrono::seconds(3);

std::atomic<int> gStopCode{0};  // 128 + signal once a stop was asked for

struct Run {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
};

void StopIfAsked() {
  int code = gStopCode.load(std::memory_order_acquire);
  if (code != 0 && !std::uncaught_exceptions()) {
    gStopCode.store(0);
    Halt(code);
  }
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  return set;
}

// Every end, regular or not: the exit chain, the screen as it was left, the
// terminal given back, and then the lines that waited for it.
void EndRun(int code) {
  RunExitChain();
  if (std::string e = screen::WriteDumpIfAsked(); !e.empty()) ErrorLine(e);
  remote::Stop(code);
  for (const std::string& note : screen::Shutdown()) ErrorLine(note);
  FlushErrorLines();
}

// The watcher's last resort: the chain under the interrupt lock, then exit.
[[noreturn]] void EndFromOutside(int code) {
  std::thread worker([code] {
    machine::DisableInterrupts();
    EndRun(code);
  });
  auto deadline = std::chrono::steady_clock::now() + kChainGrace;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    worker.join();
    done.store(true);
    events::Notify();
  });
  while (!done.load() && std::chrono::steady_clock::now() < deadline)
    events::WaitForChange(events::Generation(),
                          std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  // The chain is stuck somewhere, perhaps holding what a regular stop of
  // the screen waits for: the terminal gets its modes back without it.
  if (!done.load()) screen::ReleaseTerminalNow();
  // Also what waited for a terminal that a stuck chain never gave back.
  ErrorLine("stopped by signal " + std::to_string(code - 128));
  FlushErrorLines();
  _exit(code);
}

class SignalWatcher {
 public:
  SignalWatcher(Run& run) : run_(run) {
    sigset_t set = StopSignals();
    sigfd_.Reset(signalfd(-1, &set, SFD_CLOEXEC));
    const int why = sigfd_.valid() ? stop_.error() : errno;
    if (why != 0) {
      ErrorLine(std::string("cannot watch for SIGTERM, SIGHUP and SIGINT (") + std::strerror(why) +
                "): they stay blocked");
      return;
    }
    thread_ = std::thread([this] { Watch(); });
  }
  ~SignalWatcher() {
    if (thread_.joinable()) {
      stop_.Wake();
      thread_.join();
    }
  }

 private:
  void Watch() {
    struct pollfd fds[2] = {{sigfd_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      struct signalfd_siginfo info;
      if (read(sigfd_.get(), &info, sizeof info) != sizeof info) continue;
      int code = 128 + static_cast<int>(info.ssi_signo);
      gStopCode.store(code, std::memory_order_release);
      events::Notify();
      std::unique_lock<std::mutex> lk(run_.m);
      if (run_.cv.wait_for(lk, kForegroundGrace, [this] { return run_.finished; })) return;
      lk.unlock();
      EndFromOutside(code);
    }
  }

  Run& run_;
  posix::Fd sigfd_;
  posix::WakeEvent stop_;
  std::thread thread_;
};

struct SetupError {
  std::string what;
};

void PowerOn(int argc, char** argv) {
  SetCommandLine(argc, argv);
  // Before anything reads them, and before the screen is taken: the
  // warnings stay readable on the sysop's terminal.
  for (const std::string& warning : settings::CheckEnvironment()) ErrorLine(warning);
  clock::Init();
  // Before the devices, so that a trace shows them from their first access.
  if (std::string e = trace::StartFromEnvironment(); !e.empty()) ErrorLine(e);
  machine::Init();
  for (const std::string& note : screen::Init()) ErrorLine(note);
  bios::Init();
  console::Init();
  if (std::string e = uart::Init(); !e.empty()) throw SetupError{e};
  // The console published on a socket, with or without a terminal mode.
  settings::ConsoleSetting console;
  if (const char* v = settings::Get("VIREO_CONSOLE");
      v && settings::ParseConsole(v, console) && !console.socket.empty()) {
    std::string e = remote::Start(std::string(console.socket));
    if (!e.empty()) throw SetupError{"VIREO_CONSOLE: " + e};
  }
}

}  // namespace

int RunProgram(int argc, char** argv, const std::function<void()>& body) {
  sigset_t stops = StopSignals(), before;
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  // A caller who hangs up must show as a failed write on the line, not kill
  // the program before it has written the door information back.
  struct sigaction ignore {
  }, oldPipe{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &oldPipe);
  gStopCode.store(0);
  TakeFileFailure(0);
  events::MarkForeground();
  // The foreground answers a key within microseconds of its wake; the
  // platform's other threads and the programs it runs keep the defaults.
  posix::AskForShortSlice();
  events::SetForegroundPollHook(&StopIfAsked);

  Run run;
  int code = 0;
  std::string internalError, setupError;
  {
    SignalWatcher watcher(run);
    try {
      PowerOn(argc, argv);
      body();
    } catch (const HaltRequest& h) {
      code = h.code;
    } catch (const SetupError& e) {
      setupError = e.what;
      code = 1;
    } catch (const std::exception& e) {
      internalError = e.what();
      code = 1;
    } catch (...) {
      internalError = "unknown exception";
      code = 1;
    }
    // From here on a stop request has nothing left to interrupt.
    events::SetForegroundPollHook(nullptr);
    EndRun(code);
    uart::Shutdown();
    machine::Shutdown();
    {
      std::lock_guard<std::mutex> g(run.m);
      run.finished = true;
    }
    run.cv.notify_all();
  }
  int stop = gStopCode.exchange(0);
  if (stop != 0 && code == 0) code = stop;  // the stop came after the last poll

  if (!setupError.empty()) ErrorLine(setupError);
  if (!internalError.empty()) ErrorLine("internal error: " + internalError);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return code;
}

}  // namespace pc::dos
