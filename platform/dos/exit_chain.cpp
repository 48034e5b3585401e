// Program termination: the exit chain, Halt, and the run-time error stop.
#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/report.h"
#include "platform/dos/termination.h"

namespace pc::dos {
namespace {

struct Chain {
  std::mutex m;
  std::vector<std::function<void()>> procs;
};

Chain& ExitChain() {
  static Chain c;
  return c;
}

// Takes the most recent procedure off the chain, so that each runs once even
// when the chain is entered again (from a procedure that halts, or from the
// signal watcher while the foreground is stuck).
bool TakeNext(std::function<void()>& proc) {
  std::lock_guard<std::mutex> g(ExitChain().m);
  if (ExitChain().procs.empty()) return false;
  proc = std::move(ExitChain().procs.back());
  ExitChain().procs.pop_back();
  return true;
}

// A code location that names the caller and stays the same from run to run
// of one build: the caller's offset in its loaded image, as segment:offset.
uint32_t LocationOf(const void* address) {
  Dl_info info;
  if (address && dladdr(address, &info) != 0 && info.dli_fbase)
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase));
  return 0;
}

}  // namespace

void AddExitProc(std::function<void()> proc) {
  std::lock_guard<std::mutex> g(ExitChain().m);
  ExitChain().procs.push_back(std::move(proc));
}

void RunExitChain() {
  std::function<void()> proc;
  while (TakeNext(proc)) {
    try {
      proc();
    } catch (const HaltRequest&) {
      // A procedure that stops the program cannot stop the others from running.
    } catch (const std::exception& e) {
      ErrorLine(std::string("exit procedure failed: ") + e.what());
    } catch (...) {
      ErrorLine("exit procedure failed");
    }
  }
}

void ResetExitChain() {
  std::lock_guard<std::mutex> g(ExitChain().m);
  ExitChain().procs.clear();
}

void Halt(int code) { throw HaltRequest{code}; }

std::string RunErrorText(int code, uint32_t location) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "Runtime error %03d at %04X:%04X.\r\n", code % 1000, (location >> 16) & 0xFFFF,
                location & 0xFFFF);
  return buf;
}

void RunErrorAt(int code, const void* caller) {
  std::string msg = RunErrorText(code, LocationOf(caller));
  console::Write(msg);
  // The log also says which file, and where it is on the host.
  std::string line = msg.substr(0, msg.size() - 2);
  FileFailure f = TakeFileFailure(code);
  if (f.code != 0) line += " " + f.operation + " " + f.dosName + " (" + DescribeHostPath(f.dosName) + "):";
  ErrorLine(line + " " + DosErrorText(code) + (f.why.empty() ? "" : ": " + f.why));
  Halt(code);
}

void RunError(int code) { RunErrorAt(code, __builtin_return_address(0)); }

void Check(int code) {
  if (code != 0) RunErrorAt(code, __builtin_return_address(0));
}

}  // namespace pc::dos
