// The host-terminal renderer: a thread that draws the displayed video memory
// with ncursesw and turns the terminal's keys into BIOS key pairs.
#pragma once

#include <cstdint>

namespace pc::screen {

// forced: VIREO_CONSOLE=tty (use /dev/tty when stdout is no terminal).
void StartTerminal(bool forced);
void StopTerminal();
bool TerminalRunning();
void TerminalWake();   // the screen changed
void TerminalBeep();

// Hands a decoded key to the console's keyboard buffer.
void DeliverKey(uint8_t ch, uint8_t scan);

}  // namespace pc::screen
