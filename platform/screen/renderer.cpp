// Which host terminal, if any, shows the screen.
#include "platform/screen/renderer.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/screen/screen.h"
#include "platform/screen/terminal.h"
#include "platform/settings/settings.h"

namespace pc::screen {
namespace {

std::atomic<void (*)(uint8_t, uint8_t)> gKeySink{nullptr};
std::atomic<void (*)()> gChangeListener{nullptr};

// Keys the terminal gave before the first sink was set: the terminal starts
// reading before the console has set up its keyboard buffer, and keys typed
// ahead are in the terminal's input queue from the first read on. They wait
// here, in order, for the sink; as many as the console's buffer holds. Once
// a sink has been taken away again, a key has nobody to go to.
constexpr size_t kEarlyKeys = 256;
std::mutex gEarlyMutex;
std::vector<std::pair<uint8_t, uint8_t>> gEarlyKeys;
bool gSinkSet = false;

enum class ConsoleMode { kAuto, kTty, kNone };

// The mode of VIREO_CONSOLE; its published socket is served by RunProgram.
ConsoleMode ModeFromSetting(const char* setting) {
  settings::ConsoleSetting c;
  if (!setting || !settings::ParseConsole(setting, c)) return ConsoleMode::kAuto;
  if (c.mode == "tty") return ConsoleMode::kTty;
  if (c.mode == "none") return ConsoleMode::kNone;
  return ConsoleMode::kAuto;
}

// A caller line on stdio owns the process's terminal; drawing the local
// screen there would mix the two.
bool CallerOnStdio() {
  char name[] = "VIREO_COMx";
  for (char n = '1'; n <= '8'; ++n) {
    name[9] = n;
    const char* v = settings::Get(name);
    if (v && std::strncmp(v, "stdio", 5) == 0 && (v[5] == '\0' || v[5] == ',')) return true;
  }
  return false;
}

// Whether VIREO_CONSOLE and the host call for a terminal, and where it is
// looked for; why not when they do not.
bool TerminalWanted(TerminalChoice& choice, bool& callerOnStdio, std::string& whyNot) {
  ConsoleMode mode = ModeFromSetting(settings::Get("VIREO_CONSOLE"));
  if (mode == ConsoleMode::kNone) {
    whyNot = "VIREO_CONSOLE asks for no terminal";
    return false;
  }
  callerOnStdio = CallerOnStdio();
  choice = mode == ConsoleMode::kTty ? TerminalChoice::kAnyTerminal : TerminalChoice::kStdout;
  // auto draws only where stdout is a terminal of its own; tty looks for
  // the terminal wherever it is.
  if (mode == ConsoleMode::kAuto && callerOnStdio) {
    whyNot = "the caller's line is on standard input and output";
    return false;
  }
  if (mode == ConsoleMode::kAuto && !isatty(STDOUT_FILENO)) {
    whyNot = "standard output is not a terminal";
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> StartRendererIfWanted() {
  TerminalChoice choice;
  bool callerOnStdio = false;
  std::string whyNot;
  if (!TerminalWanted(choice, callerOnStdio, whyNot)) return {};
  return StartTerminal(choice, callerOnStdio);
}

std::optional<std::string> WhyHeadless() {
  TerminalChoice choice;
  bool callerOnStdio = false;
  std::string why, note;
  if (!TerminalWanted(choice, callerOnStdio, why)) return why;
  HostTty tty;
  if (!OpenHostTty(choice, callerOnStdio, tty, why, note)) return why;
  CloseHostTty(tty);
  return std::nullopt;
}

std::vector<std::string> StopRenderer() { return StopTerminal(); }

void MarkDirty() {
  TerminalWake();
  if (auto listener = gChangeListener.load(std::memory_order_acquire)) listener();
}

void SetChangeListener(void (*listener)()) { gChangeListener.store(listener, std::memory_order_release); }

bool HasTerminal() { return TerminalRunning(); }

void Beep() { TerminalBeep(); }

void SetKeySink(void (*sink)(uint8_t, uint8_t)) {
  std::lock_guard<std::mutex> g(gEarlyMutex);
  // The keys that waited go first: a key delivered meanwhile finds no sink
  // yet and waits for the lock, so it comes after them.
  if (sink)
    for (const auto& [ch, scan] : gEarlyKeys) sink(ch, scan);
  gEarlyKeys.clear();
  gSinkSet = gSinkSet || sink;
  gKeySink.store(sink);
}

void DeliverKey(uint8_t ch, uint8_t scan) {
  auto sink = gKeySink.load();
  if (!sink) {
    std::lock_guard<std::mutex> g(gEarlyMutex);
    sink = gKeySink.load();
    if (!sink) {
      if (!gSinkSet && gEarlyKeys.size() < kEarlyKeys) gEarlyKeys.emplace_back(ch, scan);
      return;
    }
  }
  sink(ch, scan);
}

}  // namespace pc::screen
