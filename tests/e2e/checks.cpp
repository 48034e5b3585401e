/*
 * Turns what a finished door run left behind into gtest results that carry their own evidence. The
 * row comparison and the VRDOOR comparison gather their mismatches before failing, while the check
 * of the given-back terminal stops at its first. Screen rows and columns count from 1 as on a
 * terminal, so vector indexes are one less. The capture is compared after its backspaces are
 * expanded to what the line carries, and the terminal check relies on the cell test in the second
 * unnamed namespace to tell where the screen ends. Nothing is kept between calls.
 */
#include "tests/e2e/checks.h"

#include <algorithm>
#include <sstream>

#include "platform/screen/screen.h"
#include "tests/e2e/harness.h"

namespace e2e {

namespace {

constexpr int kDoorInfoSize = 1453;
// Offset of a four-byte integer: bytes 368 to 371 are left out of the byte-by-byte comparison and
// judged as one number against a range.
constexpr int kTimeAllowance = 368;

// One-digit row numbers get a leading blank, so the text of rows 9 and 10 starts in the same
// column.
std::string Side(const std::vector<std::string>& caller, const ScreenDump& local) {
  std::ostringstream s;
  s << "caller's screen:\n";
  for (size_t i = 0; i < caller.size(); ++i) s << (i + 1 < 10 ? " " : "") << i + 1 << "|" << caller[i] << "\n";
  s << "local console:\n";
  for (int r = 1; r <= local.rows(); ++r) s << (r < 10 ? " " : "") << r << "|" << local.Row(r) << "\n";
  return s.str();
}

}  // namespace

::testing::AssertionResult ScreensAgree(const std::vector<std::string>& caller, const ScreenDump& local,
                                        const ScreenMap& map) {
  if (!local.valid) return ::testing::AssertionFailure() << "the door left no screen dump";
  std::ostringstream bad;
  if (map.bar) {
    // The bar is drawn from the records, never sent; it must be there.
    if (local.Row(1).find("SecLvl:[") == std::string::npos || local.Row(1).find("Flags:[") == std::string::npos ||
        local.Row(2).find("CnfAxs:[") == std::string::npos)
      bad << "no status bar in rows 1 and 2\n";
  }
  // With the bar on, a caller row that maps to local row 1 or 2 is skipped, not compared with the
  // bar: at shift 1 that is caller row 1.
  const int windowTop = map.bar ? 3 : 1;
  int compared = 0;
  for (int r = 1; r <= static_cast<int>(caller.size()); ++r) {
    bool allowed = false;
    for (const ScreenMap::Allowed& a : map.allowed) allowed |= a.row == r;
    if (allowed) continue;
    int shift = map.shift;
    // A band's shift replaces the map's shift and is not added to it; where bands overlap, the one
    // added last wins.
    for (const ScreenMap::Band& b : map.bands)
      if (r >= b.from && r <= b.to) shift = b.shift;
    const int l = r + shift;
    // At shift 2 on a 25-row console, caller row 23 meets local row 25, and row 24 would need row
    // 26 and is passed over.
    if (l < windowTop || l > local.rows()) continue;  // not shown by the local window
    ++compared;
    if (caller[static_cast<size_t>(r - 1)] != local.Row(l))
      bad << "caller row " << r << " [" << caller[static_cast<size_t>(r - 1)] << "]\n  local row " << l << " ["
          << local.Row(l) << "]\n";
  }
  // Without this, an empty caller screen or a map that skips every row would pass having proved
  // nothing.
  if (compared == 0) bad << "no row compared\n";
  if (bad.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the screens differ (shift " << map.shift << "):\n"
                                       << bad.str() << Side(caller, local);
}

::testing::AssertionResult LinesInOrder(const std::vector<std::string>& screen, const std::vector<std::string>& texts) {
  // The bound is written as a sum because the sizes are unsigned: a subtraction would wrap when
  // there are more texts than rows. An empty list of texts matches at once.
  for (size_t first = 0; first + texts.size() <= screen.size(); ++first) {
    bool all = true;
    // Searching backwards from position 0 can match only at the start of the row, so this is a
    // prefix test; whatever follows the text in the row is ignored.
    for (size_t k = 0; k < texts.size() && all; ++k) all = screen[first + k].rfind(texts[k], 0) == 0;
    if (all) return ::testing::AssertionSuccess();
  }
  std::ostringstream s;
  for (size_t i = 0; i < screen.size(); ++i) s << i + 1 << "|" << screen[i] << "\n";
  return ::testing::AssertionFailure() << "the lines \"" << (texts.empty() ? "" : texts[0])
                                       << "\"... do not follow one another on:\n"
                                       << s.str();
}

::testing::AssertionResult DoorInfoWrittenBack(const Node& node, const std::vector<ByteChange>& changes, int32_t timeLo,
                                               int32_t timeHi) {
  std::vector<uint8_t> now = node.DoorInfo();
  const std::vector<uint8_t>& was = node.initialDoorInfo;
  // The exact size comes first because the loop and the time allowance below index into the bytes
  // without further checks.
  if (now.size() != kDoorInfoSize)
    return ::testing::AssertionFailure() << "VRDOOR holds " << now.size() << " bytes, not " << kDoorInfoSize;
  std::ostringstream bad;
  for (int i = 0; i < kDoorInfoSize; ++i) {
    if (i >= kTimeAllowance && i < kTimeAllowance + 4) continue;
    // No byte equals -1, so an offset beyond the initial file fails unless a listed change gives
    // its value.
    int expected = i < static_cast<int>(was.size()) ? was[static_cast<size_t>(i)] : -1;
    for (const ByteChange& c : changes)
      if (c.offset == i) expected = c.value;
    if (now[static_cast<size_t>(i)] != expected)
      bad << "byte " << i << " is " << int(now[static_cast<size_t>(i)]) << ", expected " << expected << "\n";
  }
  int32_t t = Int32At(now, kTimeAllowance);
  if (t < timeLo || t > timeHi) bad << "time allowance " << t << " outside [" << timeLo << ", " << timeHi << "]\n";
  if (bad.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "VRDOOR as written back:\n" << bad.str();
}

::testing::AssertionResult DoorInfoUntouched(const Node& node) {
  // The time allowance gets no leeway here: it must match too.
  if (node.DoorInfo() == node.initialDoorInfo) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "VRDOOR was rewritten although no door exit ran";
}

std::string ExpandBackspaces(const std::string& bytes) {
  std::string out;
  // One stored byte becomes three, so "ab\bc" in the capture is compared as "ab\b \bc".
  for (char c : bytes) out += c == '\b' ? std::string("\b \b") : std::string(1, c);
  return out;
}

::testing::AssertionResult CaptureMatchesCaller(const std::string& capture, const std::string& received, LineEnd end) {
  std::string expanded = ExpandBackspaces(capture);
  if (expanded == received) return ::testing::AssertionSuccess();
  // Received bytes that run past the capture still fail, as the shorter piece compares unequal; a
  // caller who received nothing passes.
  if (end == LineEnd::kCallerHungUp && expanded.compare(0, received.size(), received) == 0)
    return ::testing::AssertionSuccess();
  // The index counts expanded bytes, not bytes of the capture file. If one string is a prefix of
  // the other, it stops at the shorter one's length.
  size_t i = 0;
  while (i < expanded.size() && i < received.size() && expanded[i] == received[i]) ++i;
  auto around = [&](const std::string& s) {
    // Shows up to 20 bytes before the split and 40 from it on. The test on i keeps the unsigned
    // subtraction from wrapping near the start.
    std::string part = s.substr(i > 20 ? i - 20 : 0, 60);
    std::string shown;
    for (unsigned char c : part) shown += c < 32 || c > 126 ? "\\x" + std::to_string(c) + " " : std::string(1, c);
    return shown;
  };
  return ::testing::AssertionFailure() << "capture (" << capture.size() << " bytes, " << expanded.size()
                                       << " as sent) and the caller's bytes (" << received.size() << ") part at byte "
                                       << i << ":\n  capture: " << around(expanded)
                                       << "\n  caller:  " << around(received);
}

std::string CursorTo(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  // Matches do not overlap: "aa" is counted once in "aaa". The needle must not be empty, or the
  // search would never move on.
  for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + needle.size())) ++n;
  return n;
}

std::string StripAnsi(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t j = i + 2;
      while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) ++j;
      // Leaves i on the final letter, which the loop's own step then passes: in ESC [32mHi, j
      // stops at the m and copying resumes at H. A sequence cut off by the end of the text is
      // dropped.
      i = j;
      continue;
    }
    out += bytes[i];
  }
  return out;
}

namespace {

// A dump cell shows something: a character other than a blank, or a
// background other than black.
bool DumpShows(const ScreenDump& d, int row, int col) {
  // Columns are counted in characters, not bytes, by taking each character's length from its first
  // byte.
  const std::string& utf8 = d.Row(row);
  int c = 0;
  bool blank = true;
  for (size_t i = 0; i < utf8.size(); ++c) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (c + 1 == col) blank = n == 1 && b == ' ';
    i += n;
  }
  // A row's text may end before the column asked for; such a cell counts as blank, and only its
  // background can make it show.
  if (c < col) blank = true;
  return !blank || (d.Attr(row, col) & 0x70) != 0;
}

}  // namespace

std::string AsciiStandIns(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The mask strips the length bits of the first byte, then each further byte adds six bits: C3
    // A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    char32_t u = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) u = u << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    int c = pc::screen::UnicodeToCp437(u);
    // One character in gives one out, so columns stay in place; what code page 437 lacks becomes a
    // question mark.
    out += c < 0 ? '?' : pc::screen::AsciiStandIn(static_cast<uint8_t>(c));
    i += n;
  }
  return out;
}

::testing::AssertionResult KeepsLastScreen(const AnsiTerminal& terminal, const ScreenDump& dump,
                                           const std::vector<int>& changing, Glyphs glyphs) {
  if (!dump.valid) return ::testing::AssertionFailure() << "no screen dump";
  int last = 0;
  for (int r = 1; r <= dump.rows(); ++r)
    for (int c = 1; c <= 80; ++c)
      if (DumpShows(dump, r, c)) last = r;
  // The line below the last one may lie below the terminal: it scrolled.
  const int scrolled = std::max(0, last + 1 - terminal.rows());
  std::string shown = terminal.Text();
  // The cursor's line needs room too: with 25 rows in use on a 24-row terminal, 2 have scrolled
  // off, dump rows 3 to 25 lie on terminal rows 1 to 23, and the cursor is on 24.
  for (int r = scrolled + 1; r <= last; ++r) {
    const int t = r - scrolled;
    const std::string want = glyphs == Glyphs::kAscii ? AsciiStandIns(dump.Row(r)) : dump.Row(r);
    // A row listed as changing is excused from the text comparison only; its colours are still
    // checked below.
    if (std::find(changing.begin(), changing.end(), r) == changing.end() && terminal.Row(t) != want)
      return ::testing::AssertionFailure()
             << "terminal row " << t << " is \"" << terminal.Row(t) << "\", the screen's row " << r << " \"" << want
             << "\"; the terminal shows:\n"
             << shown;
    // PC colour numbers in the order the terminal's palette has them.
    static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int c = 1; c <= 80; ++c) {
      // A blank on black looks the same whatever its foreground, so a difference there is not held
      // against the terminal.
      if (!DumpShows(dump, r, c)) continue;
      uint8_t a = dump.Attr(r, c);
      int fg, bg;
      terminal.CellColours(t, c, fg, bg);
      if (fg == -1) fg = 7;  // the terminal's own colours are light grey on black
      if (bg == -1) bg = 0;
      // The intensity bit adds 8 to the foreground: attribute 0x1E expects foreground 3 + 8 = 11
      // on background 4. Bit 7 of the attribute is ignored.
      if (fg != kAnsi[a & 7] + (a & 8) || bg != kAnsi[(a >> 4) & 7])
        return ::testing::AssertionFailure() << "row " << r << " column " << c << " has colours " << fg << " on " << bg
                                             << " for attribute " << int(a);
    }
  }
  for (int t = last - scrolled + 1; t <= terminal.rows(); ++t)
    if (!terminal.Row(t).empty())
      return ::testing::AssertionFailure()
             << "terminal row " << t << " below the screen shows \"" << terminal.Row(t) << "\":\n"
             << shown;
  // For a dump that shows nothing, last and scrolled are both 0, so the cursor is expected at row
  // 1, column 1.
  int row, col;
  terminal.Cursor(row, col);
  if (row != last - scrolled + 1 || col != 1)
    return ::testing::AssertionFailure() << "the cursor is at row " << row << " column " << col
                                         << ", not at the start of row " << last - scrolled + 1 << " below the screen";
  if (!terminal.PenIsDefault()) return ::testing::AssertionFailure() << "the colours are not reset";
  return ::testing::AssertionSuccess();
}

}  // namespace e2e
