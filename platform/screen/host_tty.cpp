#include "platform/screen/host_tty.h"

#include <fcntl.h>
#include <ncursesw/curses.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/posix/fd.h"

// clang-format off
#include <ncursesw/term.h>  // last: it defines macros with common names
// clang-format on

namespace pc::screen {
namespace {

// The device of the process's controlling terminal, as the kernel keeps it
// (an open /dev/tty only shows the device of /dev/tty itself); 0 for none.
dev_t ControllingTerminal() {
  FILE* f = std::fopen("/proc/self/stat", "r");
  if (!f) return 0;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // After the command name in parentheses: state, ppid, pgrp, session, tty_nr.
  const char* p = std::strrchr(buf, ')');
  unsigned long long tty = 0;
  if (!p || std::sscanf(p + 1, " %*c %*d %*d %*d %llu", &tty) != 1) return 0;
  return makedev((tty >> 8) & 0xFFF, (tty & 0xFF) | ((tty >> 12) & 0xFFF00));
}

bool IsControllingTerminal(int fd) {
  struct stat st;
  dev_t tty = ControllingTerminal();
  return tty != 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == tty;
}

// Whether the entry can draw a whole screen: it places the cursor anywhere
// and is no printing terminal.
enum class Entry { kMissing, kCannotDraw, kDraws };

Entry Probe(const char* name, int fd) {
  int err = 0;
  if (setupterm(name, fd, &err) != OK) return Entry::kMissing;
  bool draws = StringCapability("cup") && tigetflag(const_cast<char*>("hc")) <= 0;
  del_curterm(cur_term);
  return draws ? Entry::kDraws : Entry::kCannotDraw;
}

bool ChooseProfile(int fd, HostTty& tty, std::string& why, std::string& note) {
  const char* term = std::getenv("TERM");
  if (!term || !*term) {
    why = "TERM is not set, so the terminal's type is unknown";
    return false;
  }
  switch (Probe(term, fd)) {
    case Entry::kDraws:
      tty.profile = term;
      return true;
    case Entry::kCannotDraw:
      why = std::string("TERM=") + term + " cannot place the cursor";
      return false;
    case Entry::kMissing:
      break;
  }
  for (const char* profile : kBuiltInProfiles) {
    if (Probe(profile, fd) == Entry::kDraws) {
      tty.profile = profile;
      note = std::string("TERM=") + term + " has no terminfo entry; drawing with the xterm profile (" + profile + ")";
      return true;
    }
  }
  why = std::string("TERM=") + term + " has no terminfo entry, and neither has xterm";
  return false;
}

// The process's terminal, unless it is the caller's line.
FILE* OpenProcessTty(bool callerOnStdio, std::string& why) {
  posix::Fd fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    why = std::string("there is no terminal (/dev/tty: ") + std::strerror(errno) + ")";
    return nullptr;
  }
  // A caller on stdio whose line is this very terminal (a serial login)
  // owns it; drawing the console there would write over the caller.
  if (callerOnStdio && (IsControllingTerminal(STDIN_FILENO) || IsControllingTerminal(STDOUT_FILENO))) {
    why = "the only terminal is the caller's line (stdio)";
    return nullptr;
  }
  FILE* f = fdopen(fd.get(), "r+");
  if (!f) {
    why = std::string("/dev/tty: ") + std::strerror(errno);
    return nullptr;
  }
  (void)fd.release();  // the FILE closes it
  return f;
}

}  // namespace

const char* StringCapability(const char* name) {
  const char* s = tigetstr(const_cast<char*>(name));
  // (char*)-1 is terminfo's answer for a name that is no string capability.
  return s && reinterpret_cast<std::intptr_t>(s) != -1 ? s : nullptr;
}

bool OpenHostTty(TerminalChoice choice, bool callerOnStdio, HostTty& tty, std::string& why, std::string& note) {
  tty = HostTty{};
  if (choice == TerminalChoice::kStdout) {
    tty.out = stdout;
    tty.in = isatty(STDIN_FILENO) ? stdin : nullptr;
    if (!tty.in) {
      tty.in = tty.opened = OpenProcessTty(callerOnStdio, why);
      if (!tty.in) {
        why = "no terminal to read the keys from: " + why;
        return false;
      }
    }
  } else if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && !callerOnStdio) {
    tty.in = stdin;
    tty.out = stdout;
  } else {
    tty.in = tty.out = tty.opened = OpenProcessTty(callerOnStdio, why);
    if (!tty.opened) {
      why = "VIREO_CONSOLE=tty, but " + why;
      return false;
    }
  }
  if (!ChooseProfile(fileno(tty.out), tty, why, note)) {
    CloseHostTty(tty);
    return false;
  }
  return true;
}

void CloseHostTty(HostTty& tty) {
  if (tty.opened) std::fclose(tty.opened);
  tty = HostTty{};
}

}  // namespace pc::screen
