// Screens as a person sees them: the caller's ANSI terminal rendering the
// bytes that reached it, and the local console as the door's screen dump
// left it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/screen_rows.h"

namespace e2e {

// What a caller's terminal takes the line's bytes to be.
enum class LineCharset { kCp437, kUtf8 };

// A BBS caller's terminal: ANSI with the PC character set (or UTF-8), 80
// columns. It is libvterm with the two habits of the DOS ANSI driver that
// BBS terminals keep and a VT100 lacks: ESC [2J also homes the cursor, and
// ESC [s / ESC [u save and restore it. As a terminal of the xterm family
// (PuTTY, the Linux telnet client in a terminal window) it keeps the first
// habit only: ESC [2J clears and leaves the cursor where it was.
class AnsiTerminal {
 public:
  enum class Family { kBbs, kXterm };
  explicit AnsiTerminal(int rows = 25, LineCharset charset = LineCharset::kCp437, Family family = Family::kBbs);
  AnsiTerminal(int rows, Family family) : AnsiTerminal(rows, LineCharset::kCp437, family) {}
  ~AnsiTerminal();
  AnsiTerminal(const AnsiTerminal&) = delete;
  AnsiTerminal& operator=(const AnsiTerminal&) = delete;

  // Bytes as the line carried them (code page 437, or UTF-8 for a UTF-8
  // terminal). A sequence may be split over several calls.
  void Receive(const std::string& bytes);
  // Bytes that are already UTF-8 (the host terminal's own output).
  void ReceiveUtf8(const std::string& utf8);

  // A host terminal, as a sysop's xterm is: programs may draw on an
  // alternate screen, and what they leave there is gone when they leave it.
  void UseAlternateScreen();

  // A window resized: what it shows stays where it fits, as in an xterm.
  void Resize(int rows, int cols);
  // Blanks every cell, as a terminal that loses its contents (the Linux
  // console on a mode change); the cursor, the pen and the modes stay.
  void Forget();

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  std::string Row(int row) const;  // 1-based, UTF-8, trailing blanks removed
  std::vector<std::string> Rows() const;
  std::string Text() const;  // every row, each ending in \n
  void Cursor(int& row, int& col) const;
  // What the terminal has answered (cursor-position reports) since the last
  // call, for a caller that sends its terminal's answers back.
  std::string TakeAnswers();
  // The colours of a cell as palette indexes (0 to 15; -1 for the
  // terminal's default), and whether text written now would come out in the
  // default colours without attributes.
  void CellColours(int row, int col, int& fg, int& bg) const;
  bool PenIsDefault() const;

 private:
  int rows_;
  int cols_ = 80;
  LineCharset charset_;
  Family family_;
  struct Vt;
  std::unique_ptr<Vt> vt_;
  std::string pending_;  // the start of an escape sequence awaiting its end
};

// Renders a whole byte stream on a fresh terminal.
std::vector<std::string> RenderCallerScreen(const std::string& bytes, int rows = 25,
                                            LineCharset charset = LineCharset::kCp437);

using test_support::ParseScreenDump;
using test_support::ScreenDump;

// The UTF-8 text of columns col to col + len - 1 (1-based) of a screen row.
std::string Columns(const std::string& row, int col, int len);

std::string Utf8Of(char32_t c);
// Code page 437 bytes as the UTF-8 text the dump and the terminals show.
std::string Cp437ToUtf8(const std::string& cp437);

}  // namespace e2e
