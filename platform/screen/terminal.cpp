// Placeholder terminal: headless until the ncurses renderer is in.
#include "platform/screen/terminal.h"

namespace pc::screen {
void StartTerminal(bool) {}
void StopTerminal() {}
bool TerminalRunning() { return false; }
void TerminalWake() {}
void TerminalBeep() {}
}  // namespace pc::screen
