// SIGTERM and SIGHUP end the door from wherever it waits through the
// program's termination chain: the port is closed (the caller's line is
// let go), the local screen is dumped, the sysop's terminal is given back
// in line mode, and the exit code tells the signal (128 + its number). No
// door exit runs, so the BBS keeps its door information file as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "tests/e2e/session.h"
#include "tests/faults/faults.h"

namespace {

using e2e::Session;
using e2e::SessionSetup;

struct Case {
  const char* name;
  int signal;
  std::function<bool(Session&)> reach;  // takes the door to the wait
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

bool AtMenu(Session& s) { return s.AtMenu(); }

bool InCountdown(Session& s) {
  if (!s.AtMenu()) return false;
  s.Type("1");
  if (!s.Shows("Reason")) return false;
  s.Type("help\r");
  return s.Shows("Secs Reamaining");
}

bool InChat(Session& s) {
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
  SessionSetup setup;
  setup.init = {"--c-flag", "1"};  // no password before the reason
  setup.pageIni = e2e::PageIni("pw", "120", "3");
  Session s(setup);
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

}  // namespace
