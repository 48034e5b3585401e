// Which host terminal, if any, shows the screen.
#include "platform/screen/renderer.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/screen/screen.h"
#include "platform/screen/terminal.h"
#include "platform/settings/settings.h"

namespace pc::screen {
namespace {

std::atomic<void (*)(uint8_t, uint8_t)> gKeySink{nullptr};
std::atomic<void (*)()> gChangeListener{nullptr};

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

}  // namespace

std::vector<std::string> StartRendererIfWanted() {
  ConsoleMode mode = ModeFromSetting(settings::Get("VIREO_CONSOLE"));
  if (mode == ConsoleMode::kNone) return {};
  bool callerOnStdio = CallerOnStdio();
  // auto draws only where stdout is a terminal of its own; tty looks for
  // the terminal wherever it is.
  if (mode == ConsoleMode::kAuto && (!isatty(STDOUT_FILENO) || callerOnStdio)) return {};
  return StartTerminal(mode == ConsoleMode::kTty ? TerminalChoice::kAnyTerminal : TerminalChoice::kStdout,
                       callerOnStdio);
}

void StopRenderer() { StopTerminal(); }

void MarkDirty() {
  TerminalWake();
  if (auto listener = gChangeListener.load(std::memory_order_acquire)) listener();
}

void SetChangeListener(void (*listener)()) { gChangeListener.store(listener, std::memory_order_release); }

bool HasTerminal() { return TerminalRunning(); }

void Beep() { TerminalBeep(); }

void SetKeySink(void (*sink)(uint8_t, uint8_t)) { gKeySink.store(sink); }

void DeliverKey(uint8_t ch, uint8_t scan) {
  if (auto sink = gKeySink.load()) sink(ch, scan);
}

}  // namespace pc::screen
