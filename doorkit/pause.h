#pragma once

// The pause prompt shown for a byte 1 in colour-code output.
void PausePrompt();
