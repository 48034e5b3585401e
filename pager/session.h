// The paging session: the menu of operators, the choice, the password and
// reason prompts, the countdown with the operator's tune, and the way out
// through the door exit.
#pragma once

#include <cstdint>

#include "pager/theme.h"
#include "platform/dos/text.h"

// Values the session keeps; they live until the program ends.
extern uint8_t chosenKey;
extern Text selectedTune;
extern Text typedPassword;
extern Text reason;
extern uint8_t remaining;
extern uint8_t limit;
extern uint8_t step;

// ESC "[" row ";" column "H", sent with the raw output.
void cursorTo(uint8_t row, uint8_t column);

// Runs the session when the configured operator count is exactly one of
// "1" to "5"; otherwise returns at once, having drawn nothing and without
// the door exit.
void sessionEntry(const ScreenTheme& theme);
