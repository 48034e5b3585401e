// The host-terminal renderer: a thread that draws the displayed video memory
// with ncursesw and turns the terminal's keys into BIOS key pairs.
#pragma once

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

// Hands a decoded key to the console's keyboard buffer.
void DeliverKey(uint8_t ch, uint8_t scan);

}  // namespace pc::screen
