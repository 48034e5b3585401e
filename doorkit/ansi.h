// The local ANSI renderer for raw output.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

extern uint8_t AnsiState;   // 0 ground, 1 after ESC, 2 in a control sequence
extern Text AnsiParams;     // capacity 10
extern uint8_t SavedCol, SavedRow;

void AnsiFeed(uint8_t b);
void AnsiDispatch(uint8_t b);
int32_t NextAnsiParam();
void ResetAnsi();
