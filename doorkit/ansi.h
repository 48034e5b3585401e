// The local ANSI renderer for raw output.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

// The values of AnsiState.
enum AnsiStateValue : uint8_t {
  kAnsiGround = 0,
  kAnsiEscape = 1,    // after ESC
  kAnsiSequence = 2,  // inside a control sequence
};

struct AnsiRendererRecord {
  uint8_t AnsiState = kAnsiGround;
  Text AnsiParams = Text(10);
  uint8_t SavedCol = 0, SavedRow = 0;  // ESC [s, window-relative
};

extern AnsiRendererRecord AnsiRenderer;

// The renderer as the program starts, its saved cursor included (ResetAnsi
// ends one sequence and keeps it).
void ResetAnsiRenderer();

void AnsiFeed(uint8_t b);
void AnsiDispatch(uint8_t b);
int32_t NextAnsiParam();
void ResetAnsi();
