// One session of the soak as it is planned before it runs: which scenario,
// and where it runs (program, line, charset, pacing, the sysop's console,
// the caller's terminal, the menu's size). A session's plan follows from
// the run's seed and its number alone, so any session can be run again by
// itself.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace soak {

class Run;

// Where the sysop's keys come from.
enum class Console {
  kPty,     // the door's console on a pseudo-terminal, keys as an xterm sends them
  kSocket,  // headless, the console published on a socket and a viewer attached
  kNone,    // headless, nobody at the door's keyboard
};

struct Scenario {
  const char* name;     // "hangup-chat"
  const char* outcome;  // how the session ends, for the table: "hang-up"
  bool needsSysop;      // the script presses the sysop's keys
  int clockRate;        // VIREO_CLOCK_RATE
  void (*script)(Run&);
  bool onPty = false;  // the sysop's console is on a pseudo-terminal, whatever else the plan draws
};

struct Plan {
  uint64_t seed = 0;
  int index = 0;
  const Scenario* scenario = nullptr;
  std::string program = "pager1";
  e2e::Caller::Kind line = e2e::Caller::Kind::kTcp;
  e2e::LineCharset charset = e2e::LineCharset::kCp437;
  bool paced = true;
  int baud = 38400;
  Console console = Console::kPty;
  bool plain = false;    // an ASC caller: no colour sequences
  int operators = 3;     // in page.ini: 1 to 5
  bool capture = false;  // the BBS asks for the capture file (unless the script says)
  uint64_t choices = 0;  // seeds the script's own choices

  // "pager2, telnet-nvt utf8, paced 38400, console on a socket, ANS, 4 operators, capture"
  std::string Where() const;
};

std::string LineName(e2e::Caller::Kind kind);
std::string ConsoleName(Console c);

// The plan of session index of a run with this seed over the scenarios.
Plan MakePlan(uint64_t seed, int index, const std::vector<Scenario>& scenarios);

}  // namespace soak
