// The rows and columns every theme derives from its line counts.
#include "pager/theme.h"

uint8_t menuRow(const ScreenTheme& theme, uint8_t i) { return static_cast<uint8_t>(theme.headerCount + i); }

// The choice prompt is on the second footer line.
uint8_t choiceRow(const ScreenTheme& theme, uint8_t n) { return static_cast<uint8_t>(theme.headerCount + n + 2); }

uint8_t promptRow(const ScreenTheme& theme, uint8_t n) { return static_cast<uint8_t>(choiceRow(theme, n) + 1); }

uint8_t exitRow(const ScreenTheme& theme, uint8_t n) { return static_cast<uint8_t>(theme.exitRowBase + n); }

std::string_view highlightFor(const ScreenTheme& theme, uint8_t n, uint8_t i) {
  if (theme.exceptionCount != 0 && n == theme.exceptionCount && i == theme.exceptionOperator)
    return theme.exceptionHighlight;
  return theme.highlight;
}
