/*
 * Splits a saved screen dump into rows of text and rows of hex attributes, then answers lookups by
 * 1-based row and column. Lookups outside the stored rows give an empty string or 0.
 */
#include "tests/support/screen_rows.h"

#include <sstream>

namespace test_support {

std::string ScreenDump::Row(int row) const {
  if (row < 1 || row > rows()) return "";
  return text[static_cast<size_t>(row - 1)];
}

uint8_t ScreenDump::Attr(int row, int col) const {
  if (row < 1 || row > rows() || col < 1 || col > 80) return 0;
  const std::string& hex = attrs[static_cast<size_t>(row - 1)];
  if (hex.size() < 2 * static_cast<size_t>(col)) return 0;
  // Two hex digits per column: column 2 reads the digits at offsets 2 and 3, so "1F" there gives
  // 31.
  return static_cast<uint8_t>(std::stoi(hex.substr(2 * static_cast<size_t>(col - 1), 2), nullptr, 16));
}

std::string ScreenDump::Text() const {
  std::string s;
  for (const std::string& r : text) s += r + "\n";
  return s;
}

ScreenDump ParseScreenDump(const std::string& file) {
  ScreenDump d;
  std::vector<std::string> lines;
  std::istringstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // ConsoleRows text lines, one empty line, ConsoleRows lines of attributes.
  if (lines.size() < 3 || lines.size() % 2 == 0) return d;
  size_t rows = (lines.size() - 1) / 2;
  if (!lines[rows].empty()) return d;
  d.text.assign(lines.begin(), lines.begin() + static_cast<long>(rows));
  d.attrs.assign(lines.begin() + static_cast<long>(rows) + 1, lines.end());
  for (const std::string& a : d.attrs)
    if (a.size() != 160) return d;
  d.valid = true;
  return d;
}

}  // namespace test_support
