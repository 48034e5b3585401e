// The local ANSI renderer for raw output.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

// The renderer's state outlives each raw output, so that a sequence split
// between two outputs still takes effect.
struct AnsiRendererRecord {
  uint8_t AnsiState = 0;  // 0 ground, 1 after ESC, 2 in a control sequence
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
