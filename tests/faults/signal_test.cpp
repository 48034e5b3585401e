// SIGTERM and SIGHUP end the door from wherever it waits through the
// program's termination chain: the port is closed (the caller's line is
// let go), the local screen is dumped, the sysop's terminal is given back
// in line mode, and the exit code tells the signal (128 + its number). No
// door exit runs, so the BBS keeps its door information file as it was.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <fstream>
#include <functional>
#include <string>

#include "tests/e2e/door_run.h"
#include "tests/faults/faults.h"

namespace {

using e2e::DoorRun;
using e2e::DoorRunSetup;

struct Case {
  const char* name;
  int signal;
  std::function<bool(DoorRun&)> reach;  // takes the door to the wait
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

bool AtMenu(DoorRun& s) { return s.AtMenu(); }

bool InCountdown(DoorRun& s) {
  if (!s.AtMenu()) return false;
  s.Type("1");
  if (!s.Shows("Reason")) return false;
  s.Type("help\r");
  return s.Shows("Secs Reamaining");
}

bool InChat(DoorRun& s) {
  if (!s.AtMenu()) return false;
  s.Sysop(e2e::key::kF1);
  return s.Shows("This is Sysop, How can I help you?");
}

const Case kCases[] = {
    {"TermAtTheMenu", SIGTERM, AtMenu},
    {"HupAtTheMenu", SIGHUP, AtMenu},
    {"TermInTheCountdown", SIGTERM, InCountdown},
    {"HupInTheChat", SIGHUP, InChat},
};

class Signalled : public ::testing::TestWithParam<Case> {};

TEST_P(Signalled, EndsThroughTheTerminationChain) {
  const Case& c = GetParam();
  DoorRunSetup setup;
  setup.init = {"--c-flag", "1"};  // no password before the reason
  setup.pageIni = e2e::PageIni("pw", "120", "3");
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(c.reach(s));

  const std::string terminal = faults::TerminalOf(s.door->Pid());
  ASSERT_FALSE(terminal.empty());
  EXPECT_FALSE(faults::TerminalInLineMode(terminal)) << "the door draws on a terminal in raw mode";

  kill(s.door->Pid(), c.signal);
  EXPECT_EQ(s.End(), 128 + c.signal) << s.door->Stderr();
  EXPECT_TRUE(s.caller->WaitClosedByDoor());
  EXPECT_TRUE(faults::TerminalInLineMode(terminal));
  EXPECT_TRUE(s.Dump().valid);
  // The foreground ended the program itself; the watcher's last resort
  // (which says so) was not needed.
  EXPECT_EQ(s.door->Stderr().find("stopped by signal"), std::string::npos) << s.door->Stderr();
  EXPECT_TRUE(e2e::DoorInfoUntouched(s.node));
}

INSTANTIATE_TEST_SUITE_P(Everywhere, Signalled, ::testing::ValuesIn(kCases), CaseName);

// A thread of the process is in a write(2) that waits: on a terminal, one
// whose buffer nobody empties.
bool SomeThreadWaitsInWrite(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool waiting = false;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name + "/syscall");
    long nr = -1;
    if (f >> nr && nr == SYS_write) waiting = true;
  }
  closedir(d);
  return waiting;
}

// The sysop's terminal resized over and over (never below the screen's
// size, of which the door would tell), drawn again, then keys: the
// renderer redraws and reads, as busy as the sysop can make it.
bool ResizedAndTyping(DoorRun& s) {
  if (!s.AtMenu()) return false;
  for (int i = 0; i < 40; ++i) s.door->ResizeTerminal(25 + i % 7, 80 + i % 13);
  s.door->ResizeTerminal(25, 80);
  if (!s.door->WaitForConsole("Chose A Numba!")) return false;
  s.Sysop("zz");  // no key of the menu
  return true;
}

// A terminal that takes no more output: nobody reads it, and each resize
// makes the renderer draw the whole screen again, until its write waits.
bool StuckDrawing(DoorRun& s) {
  if (!s.AtMenu()) return false;
  s.door->HoldTerminal(true);
  int i = 0;
  return e2e::WaitUntil([&] {
    ++i;
    s.door->ResizeTerminal(25 + i % 2, 80 + i % 3);
    return SomeThreadWaitsInWrite(s.door->Pid());
  });
}

struct BusyCase {
  const char* name;
  std::function<bool(DoorRun&)> reach;
  const char* said;  // on stderr at the end; "" for nothing
};
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }
std::string BusyName(const ::testing::TestParamInfo<BusyCase>& info) { return info.param.name; }

const BusyCase kBusy[] = {
    {"ResizedAndTyping", ResizedAndTyping, ""},
    {"StuckDrawing", StuckDrawing,
     "local console: the terminal took no more output; given back without the last screen\n"},
};

// However busy the renderer is, SIGTERM ends the door through the same
// chain, within the watcher's bound (a second for the foreground, three
// for the chain run from outside): the terminal back in line mode, the
// screen dumped, the records as the BBS wrote them.
class SignalledWhileDrawing : public ::testing::TestWithParam<BusyCase> {};

TEST_P(SignalledWhileDrawing, EndsWithinItsBound) {
  const BusyCase& c = GetParam();
  DoorRun s{DoorRunSetup{}};
  ASSERT_TRUE(s.Start());
  const std::string terminal = faults::TerminalOf(s.door->Pid());
  ASSERT_FALSE(terminal.empty());
  ASSERT_TRUE(c.reach(s));

  kill(s.door->Pid(), SIGTERM);
  EXPECT_EQ(s.door->Wait(std::chrono::seconds(10)), 128 + SIGTERM) << s.door->Stderr();
  EXPECT_TRUE(s.caller->WaitClosedByDoor());
  EXPECT_TRUE(faults::TerminalInLineMode(terminal));
  EXPECT_TRUE(s.Dump().valid);
  EXPECT_TRUE(e2e::DoorInfoUntouched(s.node));
  // The foreground ended it, as from any other wait.
  EXPECT_EQ(s.door->Stderr(), c.said);
}

INSTANTIATE_TEST_SUITE_P(Busy, SignalledWhileDrawing, ::testing::ValuesIn(kBusy), BusyName);

}  // namespace
