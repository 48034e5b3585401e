// Which host terminal the local console is drawn on, and the terminfo
// profile it is drawn with.
#pragma once

#include <cstdio>
#include <string>

namespace pc::screen {

enum class TerminalChoice {
  kStdout,       // VIREO_CONSOLE=auto: standard output, which is a terminal;
                 // keys from standard input, or from /dev/tty when it is none
  kAnyTerminal,  // VIREO_CONSOLE=tty: standard input and output when they are
                 // terminals, otherwise the process's terminal (/dev/tty)
};

struct HostTty {
  FILE* in = nullptr;
  FILE* out = nullptr;
  FILE* opened = nullptr;  // /dev/tty when opened here: closed when done
  std::string profile;     // the terminfo entry to draw with
};

// The profile drawn with when TERM names no terminfo entry: every terminal
// emulator of today understands what xterm's entries describe.
constexpr const char* kBuiltInProfiles[] = {"xterm-256color", "xterm"};

// Finds the terminal and a profile that can draw a full screen on it. On
// failure, why says in one line what is missing (no terminal, TERM unset, a
// terminal that cannot place the cursor). note: a line for the sysop even on
// success (TERM unknown, drawn with a built-in profile).
bool OpenHostTty(TerminalChoice choice, bool callerOnStdio, HostTty& tty, std::string& why, std::string& note);
void CloseHostTty(HostTty& tty);

// The string capability name of the terminfo entry set up last, or nullptr
// when the entry lacks it or name is no string capability.
const char* StringCapability(const char* name);

}  // namespace pc::screen
