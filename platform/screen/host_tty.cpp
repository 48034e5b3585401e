#include "platform/screen/host_tty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <ncursesw/curses.h>
#include <ncursesw/term.h>  // last: it defines macros with common names

namespace pc::screen {
namespace {

bool SameDevice(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev && S_ISCHR(sa.st_mode);
}

// Whether the entry can draw a whole screen: it places the cursor anywhere
// and is no printing terminal.
enum class Entry { kMissing, kCannotDraw, kDraws };

Entry Probe(const char* name, int fd) {
  int err = 0;
  if (setupterm(name, fd, &err) != OK) return Entry::kMissing;
  char* cup = tigetstr(const_cast<char*>("cup"));
  bool draws = cup && cup != reinterpret_cast<char*>(-1) && tigetflag(const_cast<char*>("hc")) <= 0;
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

}  // namespace

bool OpenHostTty(TerminalChoice choice, bool callerOnStdio, HostTty& tty, std::string& why, std::string& note) {
  tty = HostTty{};
  bool stdioIsTerminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && !callerOnStdio;
  if (stdioIsTerminal) {
    tty.in = stdin;
    tty.out = stdout;
  } else {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      why = choice == TerminalChoice::kAnyTerminal
                ? std::string("VIREO_CONSOLE=tty, but there is no terminal (/dev/tty: ") + std::strerror(errno) + ")"
                : std::string("no terminal to read keys from (/dev/tty: ") + std::strerror(errno) + ")";
      return false;
    }
    // A caller on stdio whose line is this very terminal (a serial login)
    // owns it; drawing the console there would write over the caller.
    if (callerOnStdio && (SameDevice(fd, STDIN_FILENO) || SameDevice(fd, STDOUT_FILENO))) {
      ::close(fd);
      why = "VIREO_CONSOLE=tty, but the only terminal is the caller's line (stdio)";
      return false;
    }
    tty.out = fdopen(fd, "r+");
    if (!tty.out) {
      ::close(fd);
      why = std::string("/dev/tty: ") + std::strerror(errno);
      return false;
    }
    tty.in = tty.out;
    tty.own = true;
  }
  if (!ChooseProfile(fileno(tty.out), tty, why, note)) {
    CloseHostTty(tty);
    return false;
  }
  return true;
}

void CloseHostTty(HostTty& tty) {
  if (tty.own && tty.out) std::fclose(tty.out);
  tty = HostTty{};
}

}  // namespace pc::screen
