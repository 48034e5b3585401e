// The paging session: the menu of operators, the choice, the password and
// reason prompts, the countdown with the operator's tune, and the way out
// through the door exit.
#pragma once

#include <cstdint>

#include "pager/theme.h"
#include "platform/dos/text.h"

// Values the session keeps; they live until the program ends.
struct PagingSession {
  uint8_t chosenKey = 0;  // the last key of the choice loop
  Text selectedTune;      // the chosen operator's tune file
  Text typedPassword;
  Text reason;
  uint8_t remaining = 0;  // the number the countdown shows
  uint8_t limit = 0;      // its steps
  uint8_t step = 0;       // 1 to limit
};

extern PagingSession pagingSession;

// The values as the program starts.
void resetPagingSession();

// ESC "[" row ";" column "H", sent with the raw output.
void cursorTo(uint8_t row, uint8_t column);

// Runs the session when the configured operator count is exactly one of
// "1" to "5"; otherwise returns at once, having drawn nothing and without
// the door exit.
void sessionEntry(const ScreenTheme& theme);
