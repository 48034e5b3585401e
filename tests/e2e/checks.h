// What every end-to-end run is checked against once the door has ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/terminal.h"

namespace e2e {

struct Node;

// How the door's screen (what the caller's terminal shows, row r) lies on
// the local console (row r + shift). Below the status bar the shift is 2;
// the local window is two rows shorter than the caller's screen, so output
// that scrolls it makes the shift smaller: each line the local window
// scrolled more than the caller's screen takes one off.
//
// Colour-code output moves the local output cursor down on CR only, never
// on LF, while the caller's terminal moves on both: after a text such as
// CR LF LF "This is Sysop..." the local screen is one row behind the
// caller's. Rows written after it lie in a band with a shift one smaller.
struct ScreenMap {
  int shift = 2;
  bool bar = true;  // rows 1 and 2 of the local screen hold the status bar
  // Caller rows from..to that lie at another shift, with the reason.
  struct Band {
    int from, to, shift;
    std::string why;
  };
  std::vector<Band> bands;
  // Caller rows the system lets differ, each with the reason.
  struct Allowed {
    int row;
    std::string why;
  };
  std::vector<Allowed> allowed;

  static ScreenMap Bar() { return ScreenMap{}; }
  static ScreenMap NoBar() { return ScreenMap{0, false, {}, {}}; }
  ScreenMap& Allow(int from, int to, const std::string& why) {
    for (int r = from; r <= to; ++r) allowed.push_back({r, why});
    return *this;
  }
  ScreenMap& Shift(int from, int to, int s, const std::string& why) {
    bands.push_back({from, to, s, why});
    return *this;
  }
};

// The one comparison every test makes: the text on the caller's screen and
// on the local console agree, row by row, with the mapping above. What the
// system lets differ, and so is not compared:
//   - colours: the caller's terminal shows "@X08" then "@X07" text bold
//     (white) where the console shows light grey, and a bold foreground
//     outlives the next code; only the characters are compared;
//   - the status bar, rows 1 and 2 of the local screen, which is never sent
//     (it is checked to be there instead);
//   - door rows the local window cannot show: below the console's last row
//     (rows 24 and 25 of a 25-row caller screen below the bar) and above the
//     local window's top once it has scrolled further than the caller's;
//   - rows named in ScreenMap::allowed, each with its reason.
::testing::AssertionResult ScreensAgree(const std::vector<std::string>& caller, const ScreenDump& local,
                                        const ScreenMap& map = ScreenMap::Bar());

// The sysop's terminal once the door has given it back shows the local
// screen the door left (the dump), as the DOS screen stayed after a program:
// its rows up to the last that shows anything, in their colours (rows that
// scrolled off the top of the terminal aside), nothing below them, the
// cursor at the start of the line below, and the colours reset. Rows in
// `changing` (a clock) are not compared. A terminal whose locale has only
// ASCII shows each character's ASCII stand-in.
enum class Glyphs { kUnicode, kAscii };
::testing::AssertionResult KeepsLastScreen(const AnsiTerminal& terminal, const ScreenDump& dump,
                                           const std::vector<int>& changing = {}, Glyphs glyphs = Glyphs::kUnicode);
// A dump row as a terminal that shows only ASCII has it.
std::string AsciiStandIns(const std::string& utf8Row);

// The texts begin rows that follow one another, in this order, somewhere on
// the screen.
::testing::AssertionResult LinesInOrder(const std::vector<std::string>& screen, const std::vector<std::string>& texts);

// The door information file as the door exit wrote it: exactly 1453 bytes,
// every byte as the BBS wrote it except the listed changes, and the time
// allowance (offset 368) within [timeLo, timeHi].
struct ByteChange {
  int offset;
  uint8_t value;
};
::testing::AssertionResult DoorInfoWrittenBack(const Node& node, const std::vector<ByteChange>& changes, int32_t timeLo,
                                               int32_t timeHi);
// The door information file exactly as the BBS wrote it (no door exit ran).
::testing::AssertionResult DoorInfoUntouched(const Node& node);

// How much of what the door sent a caller can have received.
enum class LineEnd {
  kWhole,         // everything: the door drained the line before it ended
  kCallerHungUp,  // a prefix: the caller went first
};

// The capture file holds what the caller received, except that a backspace
// is stored as the single byte the door was given where the line carried
// BS, space, BS.
::testing::AssertionResult CaptureMatchesCaller(const std::string& capture, const std::string& received,
                                                LineEnd end = LineEnd::kWhole);

// The bytes with every BS written out as the line carries it.
std::string ExpandBackspaces(const std::string& bytes);
// ESC [ row ; col H
std::string CursorTo(int row, int col);
size_t Count(const std::string& haystack, const std::string& needle);
// The text with every ESC [ ... final sequence taken out.
std::string StripAnsi(const std::string& bytes);

}  // namespace e2e
