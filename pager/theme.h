// The screen theme: everything that differs between pager1, pager2 and
// pager3. Each program links exactly one of the three themes and hands it to
// the paging session; nothing at run time chooses between them.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int kMaxHeaderLines = 13;
constexpr int kMaxFooterLines = 7;
constexpr int kMaxOperators = 5;

// The art is colour-code text in code page 437; every line is shorter than
// 80 visible columns and is written with one colour-code line output.
struct ScreenTheme {
  std::string_view headerLines[kMaxHeaderLines];  // the first begins with "@CLS@"
  uint8_t headerCount;
  std::string_view menuLines[kMaxOperators];      // operator i's frame, digit and empty fields
  std::string_view footerLines[kMaxFooterLines];  // the second holds the choice prompt and "[ ]"
  uint8_t footerCount;
  uint8_t choiceColumn;  // the blank inside the "[ ]" box
  uint8_t exitRowBase;   // the exit row is this plus the operator count
  uint8_t middleBorderColumn;  // the menu lines' border between handle and description
  uint8_t rightBorderColumn;   // and their right border
  std::string_view labelColour;
  std::string_view colonColour;
  std::string_view highlight;           // before the chosen handle and digit
  uint8_t exceptionCount;               // with this operator count ...
  uint8_t exceptionOperator;            // ... this operator ...
  std::string_view exceptionHighlight;  // ... is highlighted so instead (count 0: none)
};

extern const ScreenTheme theme1;  // pager1
extern const ScreenTheme theme2;  // pager2
extern const ScreenTheme theme3;  // pager3

// Rows and columns of the menu screen for operator count n (1 to 5) and
// operator i (1 to n), as sent in the cursor-position sequences.
constexpr uint8_t kHandleColumn = 22;
constexpr uint8_t kLabelColumn = 38;
constexpr uint8_t kPasswordColumn = 48;
constexpr uint8_t kReasonColumn = 46;
constexpr uint8_t kCountdownColumn = 55;

uint8_t menuRow(const ScreenTheme& theme, uint8_t i);
// Short menus leave the descriptions room to stand further in.
constexpr uint8_t descriptionColumn(uint8_t n) { return n <= 2 ? 41 : 38; }
uint8_t choiceRow(const ScreenTheme& theme, uint8_t n);
uint8_t promptRow(const ScreenTheme& theme, uint8_t n);
uint8_t exitRow(const ScreenTheme& theme, uint8_t n);
std::string_view highlightFor(const ScreenTheme& theme, uint8_t n, uint8_t i);

// The columns a handle and a description have before they run into the
// box's borders (colour codes take none). The texts are written as they are,
// so a longer one overwrites the border; the sysop is told beforehand.
constexpr uint8_t handleWidth(const ScreenTheme& theme) {
  return static_cast<uint8_t>(theme.middleBorderColumn - kHandleColumn);
}
constexpr uint8_t descriptionWidth(const ScreenTheme& theme, uint8_t n) {
  return static_cast<uint8_t>(theme.rightBorderColumn - descriptionColumn(n));
}
