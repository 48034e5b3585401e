/*
 * Turns a run's seed and a session number into a complete plan, and puts plans into words.
 * MakePlan seeds one generator from the two numbers and draws the fields from it in a fixed order.
 * Where joins the drawn values with LineName and ConsoleName into one line of text.
 */
#include "bench/soaker/plan.h"

namespace soak {

namespace {

using Kind = e2e::Caller::Kind;

// MakePlan draws from these tables with their sizes written out (7, 4 and 3), so an entry added
// here needs its number changed there.
const Kind kLines[] = {Kind::kTcp,        Kind::kTelnet, Kind::kTelnetNvt, Kind::kTelnetServer, Kind::kInheritedTelnet,
                       Kind::kSocketPair, Kind::kPty};
const int kBauds[] = {19200, 38400, 57600, 115200};
const char* const kPrograms[] = {"pager1", "pager2", "pager3"};

// SplitMix64: a session's numbers from the run's seed and its index, the
// same on every machine.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

std::string LineName(Kind kind) {
  switch (kind) {
    case Kind::kTcp: return "tcp";
    case Kind::kTelnet: return "telnet-binary";
    case Kind::kTelnetNvt: return "telnet-nvt";
    case Kind::kTelnetServer: return "telnet-server";
    case Kind::kInheritedTelnet: return "inherited-socket";
    case Kind::kSocketPair: return "socket-pair";
    case Kind::kPty: return "pty";
  }
  return "?";
}

std::string ConsoleName(Console c) {
  switch (c) {
    case Console::kPty: return "console on a pty";
    case Console::kSocket: return "console on a socket";
    case Console::kNone: return "headless";
  }
  return "?";
}

std::string Plan::Where() const {
  std::string s = program + ", " + LineName(line) + (charset == e2e::LineCharset::kUtf8 ? " utf8" : "");
  s += paced ? ", paced " + std::to_string(baud) : ", unpaced";
  s += ", " + ConsoleName(console) + (plain ? ", ASC" : ", ANS");
  s += ", " + std::to_string(operators) + (operators == 1 ? " operator" : " operators");
  if (capture) s += ", capture";
  return s;
}

Plan MakePlan(uint64_t seed, int index, const std::vector<Scenario>& scenarios) {
  Plan p;
  p.seed = seed;
  p.index = index;
  p.scenario = &scenarios[static_cast<size_t>(index) % scenarios.size()];
  // Seed 1 and index 5 give 1000008, which Mix spreads over all 64 bits so that neighbouring
  // sessions draw unrelated plans.
  std::mt19937_64 rng(Mix(seed * 1000003u + static_cast<uint64_t>(index)));
  // Gives 0 to n - 1. A plain modulo repeats everywhere, while the standard distributions may
  // differ between libraries.
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  p.program = kPrograms[pick(3)];
  p.line = kLines[pick(7)];
  p.charset = pick(4) == 0 ? e2e::LineCharset::kUtf8 : e2e::LineCharset::kCp437;
  p.paced = pick(2) == 0;
  p.baud = kBauds[pick(4)];
  // Either branch uses up exactly one draw, so the fields after it do not depend on which was
  // taken.
  p.console = p.scenario->needsSysop ? (pick(2) ? Console::kPty : Console::kSocket) : static_cast<Console>(pick(3));
  if (p.scenario->onPty) p.console = Console::kPty;
  p.plain = pick(5) == 0;
  p.operators = 1 + pick(5);
  p.capture = pick(2) == 0;
  // The order of the draws is part of the plan: one put in earlier changes all later fields for
  // the same seed.
  p.choices = rng();
  return p;
}

}  // namespace soak
