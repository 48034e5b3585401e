// The host-terminal renderer: a thread that draws the displayed video memory
// with ncursesw and turns the terminal's keys into BIOS key pairs.
#pragma once

#include <cstdint>

#include "platform/screen/host_tty.h"

namespace pc::screen {

// Draws on the terminal the choice names; callerOnStdio: a caller's line is
// standard input and output, which the console must leave alone. When there
// is no terminal to draw on, says why in one line on stderr and leaves the
// console headless.
void StartTerminal(TerminalChoice choice, bool callerOnStdio);
void StopTerminal();
bool TerminalRunning();
void TerminalWake();   // the screen changed
void TerminalBeep();

// Hands a decoded key to the console's keyboard buffer.
void DeliverKey(uint8_t ch, uint8_t scan);

}  // namespace pc::screen
