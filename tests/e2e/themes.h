// Where each program puts its fields: the rows and columns the caller's
// screen is checked at.
#pragma once

#include <string>
#include <vector>

namespace e2e {

struct ThemeGeometry {
  std::string program;
  int header;                 // lines above the first menu line
  int footer;                 // lines below the last one
  int choiceCol;              // the blank inside the "[ ]" box
  int exitBelow;              // exit row = choice row + exitBelow
  std::string highlight;      // the usual highlight sequence of the chosen operator
  int oddCount, oddOperator;  // the one choice highlighted in blinking bright cyan instead
  std::string Highlight(int n, int i) const { return n == oddCount && i == oddOperator ? kBrightCyan : highlight; }
  static inline const std::string kBrightCyan = "\x1b[0m\x1b[5;1;36m";
  int MenuRow(int i) const { return header + i; }
  int ChoiceRow(int n) const { return header + n + 2; }
  int PromptRow(int n) const { return ChoiceRow(n) + 1; }
  int ExitRow(int n) const { return ChoiceRow(n) + exitBelow; }
};

inline const std::vector<ThemeGeometry>& Themes() {
  static const std::vector<ThemeGeometry> kThemes = {
      {"pager1", 13, 4, 54, 7, "\x1b[0m\x1b[5;31m", 4, 4},
      {"pager2", 9, 7, 54, 5, "\x1b[0m\x1b[5;1;36m", 0, 0},
      {"pager3", 9, 4, 56, 3, "\x1b[0m\x1b[5;36m", 3, 3},
  };
  return kThemes;
}

}  // namespace e2e
