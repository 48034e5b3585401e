// Text-mode video memory of the simulated adapter, and what shows it.
//
// Two regions exist whatever the adapter: colour memory at segment B800h and
// monochrome memory at B000h, each 80 columns of (character, attribute)
// cells. The adapter chosen by VIREO_VIDEO decides the BIOS mode (7 on an
// MDA or a monochrome EGA, 3 otherwise) and so which region is displayed.
// Cells are stored as 16-bit words, character in the low byte, attribute in
// the high byte, each written in one store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pc::screen {

constexpr int kColumns = 80;
constexpr uint16_t kColourSegment = 0xB800;
constexpr uint16_t kMonoSegment = 0xB000;
constexpr uint32_t kRegionBytes = 0x8000;  // 32 KiB window per segment

enum class Adapter { kMda, kCga, kEga, kEgaMono, kMcga, kVga };

// Reads VIREO_VIDEO, VIREO_ROWS, VIREO_CONSOLE, VIREO_SCREEN_DUMP and starts
// the host-terminal renderer when there is one to draw on. Returns what the
// sysop should know about the local console, one line each: why it runs
// headless when a terminal was asked for, or how the terminal is drawn.
std::vector<std::string> Init();
// Stops the renderer and gives the host terminal back as it was. Returns
// what the sysop should know about the run's terminal, to be said now that
// it is given back (it was smaller than the screen).
[[nodiscard]] std::vector<std::string> Shutdown();
// Gives the host terminal its modes back at once, taking no lock and
// waiting for nothing: for a program that must end while another thread
// may be stuck anywhere. The renderer is left as it is.
void ReleaseTerminalNow();

Adapter CurrentAdapter();
uint8_t BiosMode();           // 7 or 3
int Rows();                   // 25, 43 or 50
uint16_t DisplayedSegment();  // the segment the adapter shows

// Word access at a byte offset (even) within a segment's region; accesses
// outside the region are ignored (reads give 0).
void WriteWord(uint16_t segment, uint32_t offset, uint16_t cell);
uint16_t ReadWord(uint16_t segment, uint32_t offset);
// Runs of words, as a block move or a fill makes them: every cell is still
// one 16-bit store, and the renderer hears of the run once. Overlapping
// runs move as memmove moves them; what lies outside the region is left.
void CopyWords(uint16_t segment, uint32_t to, uint32_t from, uint32_t count);
void FillWords(uint16_t segment, uint32_t offset, uint32_t count, uint16_t cell);

// Cell of the displayed screen, 1-based row and column.
uint16_t Cell(int row, int col);
char32_t Cp437ToUnicode(uint8_t c);
int UnicodeToCp437(char32_t u);  // -1 when code page 437 has no such glyph
// The printable ASCII character nearest the glyph, for a terminal whose
// character set has not got it.
char AsciiStandIn(uint8_t c);
// Appends the UTF-8 encoding of a code point.
void AppendUtf8(std::string& out, char32_t u);
// A code page 437 character as UTF-8.
std::string Cp437ToUtf8(uint8_t c);

// True while a host terminal shows the screen (not headless).
bool HasTerminal();
// Why the local console would run headless if Init were called now, as
// Init decides it from VIREO_CONSOLE and the host, without taking the
// terminal ("TERM=dumb cannot place the cursor"); nothing when a terminal
// would show it.
std::optional<std::string> WhyHeadless();
// The bell, on the host terminal when there is one.
void Beep();
// Where keys typed at the host terminal go: (character, scan code) pairs,
// character 0 for an extended key. The console installs its keyboard buffer.
void SetKeySink(void (*sink)(uint8_t ch, uint8_t scan));
// Told whenever the screen changes (a cell, the cursor, the mode), from the
// thread that changed it: a published console sends frames only then.
void SetChangeListener(void (*listener)());

// The hardware cursor (int 10h functions 1 and 2) as the renderer shows it.
void SetCursorShape(uint8_t start, uint8_t end);
void SetCursorPosition(int row, int col);  // 0-based, page 0
void GetCursor(uint8_t& start, uint8_t& end, int& row, int& col);

// The screen dump format: Rows() lines of the row's 80 characters decoded
// from code page 437 to UTF-8, trailing blanks removed; an empty line; then
// Rows() lines of 160 hexadecimal digits, the attribute bytes of each row.
std::string DumpText();
// Writes the dump to VIREO_SCREEN_DUMP, when set; what failed and why
// ("screen dump to PATH: No space left on device"), or an empty string.
[[nodiscard]] std::string WriteDumpIfAsked();

// Tests: a fresh screen of the given adapter and rows, headless.
void ResetForTest(Adapter a, int rows);

}  // namespace pc::screen
