// The host-terminal renderer: a thread that draws the displayed video memory
// with ncursesw and turns the terminal's keys into BIOS key pairs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen/host_tty.h"

namespace pc::screen {

// Draws on the terminal the choice names; callerOnStdio: a caller's line is
// standard input and output, which the console must leave alone. When there
// is no terminal to draw on, the console stays headless and the line
// returned says why; a terminal drawn with a profile other than its own
// gets a line that says which.
std::vector<std::string> StartTerminal(TerminalChoice choice, bool callerOnStdio);
// What the sysop should know about the run, once the terminal is back.
std::vector<std::string> StopTerminal();
bool TerminalRunning();
void TerminalWake();  // the screen changed
void TerminalBeep();

// The renderer's passes of its loop (each a wake from poll) and the frames
// it drew, since the program started (tests, benchmarks).
struct RendererCounts {
  uint64_t passes = 0;
  uint64_t frames = 0;
};
RendererCounts TerminalCounts();

// poll()'s timeout, in whole milliseconds, for a wait until `until`: never
// shorter than the wait, so a loop does not spin through the last fraction
// of a millisecond; 0 once it has come.
int PollMillisUntil(std::chrono::steady_clock::time_point until, std::chrono::steady_clock::time_point now);

// Hands a decoded key to the console's keyboard buffer.
void DeliverKey(uint8_t ch, uint8_t scan);

}  // namespace pc::screen
