// Time accounting and the two-row status bar. The bar is written straight
// into the colour text memory, never through the console driver, so drawing
// it neither moves the console cursor nor scrolls the window.
#include "doorkit/status.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "doorkit/door_session.h"
#include "doorkit/helpers.h"
#include "doorkit/output.h"
#include "platform/clock/events.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/remote/remote_console.h"
#include "platform/screen/screen.h"
#include "serial/tick_timer.h"

namespace {

constexpr int32_t kWarningSeconds = 120;
constexpr int32_t kIdleLimitSeconds = 300;
constexpr int32_t kRefreshSeconds = 1;
constexpr int kCellBytes = 2;
constexpr int kRowBytes = pc::screen::kColumns * kCellBytes;
constexpr uint8_t kBlink = 128;
// The furthest the door tells the machine it may sleep: an hour, well
// within the half day a deadline may lie ahead. A longer wait only wakes
// once an hour to say so again.
constexpr int32_t kLongestWaitSeconds = 3600;

uint8_t BarForeground() { return DoorSession.BbsConfig.Bytes[kCfgBarForeground]; }
uint8_t BarBackground() { return DoorSession.BbsConfig.Bytes[kCfgBarBackground]; }

void BarText(uint8_t column, uint8_t row, const Text& text) {
  WriteBarText(column, row, text, BarForeground(), BarBackground());
}

Text CallerName() { return DoorText(kDiCallerName, kDiCallerNameRoom); }

// The double in fixed notation without decimals, rounded half away from
// zero; adding 0 turns a rounded -0 into 0.
Text AmountText(double amount) {
  // The largest double has 309 digits before the point, so sign and terminator fit too.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", std::round(amount) + 0.0);
  return Text(std::string_view(buf));
}

Text TransferField(const char* label, int amountOffset, int countOffset) {
  Text figures = AmountText(RecordDouble(DoorSession.DoorInfo.Bytes, amountOffset)) + "(" +
                 NumToText(RecordInt32(DoorSession.DoorInfo.Bytes, countOffset)) + ")";
  // The label and 16 padded characters make 19 columns: UL starts at 43 and ends at 61, just
  // before DL at 62.
  return label + PadRight(figures, 16);
}

// In ASCII a small letter lies 32 above its capital: 'Q' is 81, 'q' 113.
char FlagLetter(bool on, char letter) { return on ? letter : static_cast<char>(letter + 32); }

Text FlagsField() {
  Text t("Flags:[");
  t += FlagLetter(DoorSession.GraphicsMode == "ANS", 'A');
  t += FlagLetter(DoorFlag(kDiSFlag), 'S');
  t += FlagLetter(DoorFlag(kDiCFlag), 'C');
  t += FlagLetter(DoorFlag(kDiCaptureFlag), 'Q');
  t += FlagLetter(DoorFlag(kDiFFlag), 'F');
  t.append(std::string_view("-]"));
  return t;
}

void DrawCallerLines() {
  // Adding 128 sets the attribute's top bit, so a paged caller's name blinks where the text mode
  // has blinking enabled.
  uint8_t nameColour = DoorFlag(kDiPagedFlag)
                           ? static_cast<uint8_t>(DoorSession.BbsConfig.Bytes[kCfgBarPagedForeground] + kBlink)
                           : BarForeground();
  WriteBarText(1, 1, PadRight(CallerName(), 28), nameColour, BarBackground());
  BarText(1, 2, PadRight(DoorText(kDiCallerSecondLine, kDiCallerSecondLineRoom), 28));
}

// The refresh's two fields: where each goes, and what it shows.
constexpr uint8_t kTimeColumn = 43, kMemoryColumn = 76;

Text TimeLeftField(int32_t timeLeft) { return "Left: " + PadRight(NumToText(timeLeft / 60), 11); }

Text FreeMemoryField() {
  auto kb = static_cast<int32_t>(pc::dos::MemAvail() / 1000);
  return PadLeft(NumToText(kb) + "kb", 5);
}

void DrawTimeLeft() { BarText(kTimeColumn, 1, TimeLeftField(TimeLeft())); }

void DrawFreeMemory() { BarText(kMemoryColumn, 1, FreeMemoryField()); }

int BarOffset(uint8_t column, uint8_t row) { return (row - 1) * kRowBytes + (column - 1) * kCellBytes; }

uint16_t BarCell(char c, uint8_t foreground, uint8_t background) {
  const auto attribute = static_cast<uint8_t>(foreground + 16 * background);
  return static_cast<uint16_t>(static_cast<uint8_t>(c) | attribute << 8);
}

// True when the bar's cells already hold the text in the bar colours.
bool BarShows(uint8_t column, uint8_t row, const Text& text) {
  int offset = BarOffset(column, row);
  for (size_t i = 0; i < text.size(); ++i, offset += kCellBytes) {
    if (offset < 0) continue;
    if (pc::screen::ReadWord(pc::screen::kColourSegment, static_cast<uint32_t>(offset)) !=
        BarCell(static_cast<char>(text[i]), BarForeground(), BarBackground()))
      return false;
  }
  return true;
}

void FillBarRows(uint8_t foreground, uint8_t background) {
  Text blanks(std::string(pc::screen::kColumns, ' '));
  WriteBarText(1, 1, blanks, foreground, background);
  WriteBarText(1, 2, blanks, foreground, background);
}

int SessionWindowTop() { return DoorFlag(kDiStatusBarFlag) ? 3 : 1; }

[[noreturn]] void EndDoor() {
  // Must come before Halt: DoorExit writes the door information record back.
  DoorExit();
  pc::dos::Halt(0);
}

// Ticks from startTicks to nowTicks. The BIOS count starts again at
// midnight; a session that runs across it keeps counting on instead of
// gaining a day's time.
int32_t TicksBetween(uint32_t startTicks, uint32_t nowTicks) {
  auto difference = static_cast<int32_t>(nowTicks - startTicks);
  if (difference < 0) difference += TicksPerDay;
  return difference;
}

int32_t WholeSeconds(int32_t ticks) { return static_cast<int32_t>(ticks / TicksPerSecond); }

int32_t SecondsBetween(uint32_t startTicks, uint32_t nowTicks) {
  return WholeSeconds(TicksBetween(startTicks, nowTicks));
}

int32_t TimeLeftAt(uint32_t nowTicks) {
  uint32_t allowance = static_cast<uint32_t>(RecordInt32(DoorSession.DoorInfo.Bytes, kDiTimeAllowance));
  return static_cast<int32_t>(allowance -
                              static_cast<uint32_t>(SecondsBetween(DoorSession.SessionStartTicks, nowTicks)));
}

int32_t IdleSecondsLeftAt(uint32_t nowTicks) {
  return kIdleLimitSeconds - SecondsBetween(DoorSession.LastKeyTicks, nowTicks);
}

int32_t StatusSecondsLeftAt(uint32_t nowTicks) {
  return kRefreshSeconds - SecondsBetween(DoorSession.LastStatusTicks, nowTicks);
}

// The fewest ticks that make so many whole seconds.
int32_t TicksOfSeconds(int32_t seconds) {
  auto ticks = static_cast<int32_t>(seconds * TicksPerSecond);
  while (ticks > 0 && WholeSeconds(ticks - 1) >= seconds) --ticks;
  while (WholeSeconds(ticks) < seconds) ++ticks;
  return ticks;
}

// Ticks from nowTicks until a clock counting whole seconds from startTicks
// has counted secondsLeft more (none when they have passed).
int32_t TicksUntil(uint32_t startTicks, int32_t secondsLeft, uint32_t nowTicks) {
  if (secondsLeft <= 0) return 0;
  const int32_t since = TicksBetween(startTicks, nowTicks);
  const int32_t seconds = WholeSeconds(since) + std::min(secondsLeft, kLongestWaitSeconds);
  return std::max(TicksOfSeconds(seconds) - since, 0);
}

// No refresh to wake for.
constexpr int32_t kNoRefresh = INT32_MAX;

uint32_t TicksAhead(uint32_t nowTicks, int32_t ticks) {
  return static_cast<uint32_t>((nowTicks + static_cast<uint32_t>(ticks)) % TicksPerDay);
}

// True when the refresh at the count atTicks would draw other cells than
// the bar shows now.
bool RefreshChangesBar(uint32_t atTicks) {
  if (!CallerName().empty() && !BarShows(kTimeColumn, 1, TimeLeftField(TimeLeftAt(atTicks)))) return true;
  return !BarShows(kMemoryColumn, 1, FreeMemoryField());
}

// Ticks from nowTicks to the first refresh that would draw other cells than
// the bar shows, or kNoRefresh within the longest wait. While the door
// waits, nothing it draws changes but the minutes left (the free memory
// changes only with what the door itself does), and a refresh that would
// draw the cells as they are draws nothing: the wait need not wake for it.
int32_t TicksToChangingRefresh(uint32_t nowTicks) {
  const int32_t second = TicksOfSeconds(kRefreshSeconds);
  const int32_t first = TicksUntil(DoorSession.LastStatusTicks, StatusSecondsLeftAt(nowTicks), nowTicks);
  if (RefreshChangesBar(TicksAhead(nowTicks, first))) return first;
  if (CallerName().empty()) return kNoRefresh;
  // The refreshes come a second apart from the first; the minutes left
  // never rise while the door waits, so the first that shows another
  // number is found by halving.
  const int32_t shown = TimeLeftAt(TicksAhead(nowTicks, first)) / 60;
  auto showsAnother = [&](int32_t k) { return TimeLeftAt(TicksAhead(nowTicks, first + k * second)) / 60 != shown; };
  int32_t lo = 0, hi = TicksOfSeconds(kLongestWaitSeconds) / second;
  if (!showsAnother(hi)) return kNoRefresh;
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    (showsAnother(mid) ? hi : lo) = mid;
  }
  return first + hi * second;
}

// The tick at which CheckDoorClocks next has something to do, as the count
// reads it: the end of the allowance, the warning, the inactivity limit,
// and a refresh that draws something new, refreshTicks ahead.
uint32_t NextClockTick(uint32_t nowTicks, int32_t refreshTicks) {
  const int32_t timeLeft = TimeLeftAt(nowTicks);
  int32_t ticks = TicksUntil(DoorSession.SessionStartTicks, timeLeft, nowTicks);
  if (!DoorSession.TimeWarned && timeLeft > kWarningSeconds)
    ticks = std::min(ticks, TicksUntil(DoorSession.SessionStartTicks, timeLeft - kWarningSeconds, nowTicks));
  ticks = std::min(ticks, TicksUntil(DoorSession.LastKeyTicks, IdleSecondsLeftAt(nowTicks), nowTicks));
  ticks = std::min(ticks, refreshTicks);
  return TicksAhead(nowTicks, ticks);
}

// The wait did not wake for the refreshes before refreshTicks (none drew
// anything new, or the bar is hidden and they only restart their second).
// A door polling at every tick of the wait would have restarted the
// refresh's second at each of them: so it is restarted at the last one.
void KeepRefreshSecond(uint32_t fromTicks, uint32_t untilTicks, int32_t refreshTicks) {
  const int32_t second = TicksOfSeconds(kRefreshSeconds);
  const int32_t skipped = std::min(TicksBetween(fromTicks, untilTicks), refreshTicks - 1);
  // Ticks into the wait at which it first fell due; at once if it already was.
  const int32_t due = std::max(0, second - TicksBetween(DoorSession.LastStatusTicks, fromTicks));
  if (due > skipped) return;
  const int32_t restartAt = due + (skipped - due) / second * second;
  DoorSession.LastStatusTicks = TicksAhead(fromTicks, restartAt);
}

}  // namespace

int32_t SecondsSince(uint32_t startTicks) { return SecondsBetween(startTicks, TickCount()); }

int32_t TimeLeft() { return TimeLeftAt(TickCount()); }

int32_t IdleSecondsLeft() { return IdleSecondsLeftAt(TickCount()); }

int32_t StatusSecondsLeft() { return StatusSecondsLeftAt(TickCount()); }

void WriteBarText(uint8_t column, uint8_t row, const Text& text, uint8_t foreground, uint8_t background) {
  int offset = BarOffset(column, row);
  for (size_t i = 0; i < text.size(); ++i, offset += kCellBytes) {
    if (offset < 0) continue;
    pc::screen::WriteWord(pc::screen::kColourSegment, static_cast<uint32_t>(offset),
                          BarCell(static_cast<char>(text[i]), foreground, background));
  }
}

void DrawStatusBar(StatusBarMode mode) {
  using enum StatusBarMode;
  if (mode == kWhole || mode == kCallerLines) DrawCallerLines();
  // The periodic refresh leaves the time field alone while there is no caller name; a whole draw
  // includes it regardless.
  if (mode == kWhole || (mode == kTime && !CallerName().empty())) DrawTimeLeft();
  if (mode == kWhole || mode == kFlags) BarText(61, 1, FlagsField());
  if (mode == kErased) FillBarRows(0, 0);
  if (mode == kEmpty) FillBarRows(BarForeground(), BarBackground());
  if (mode == kWhole) {
    BarText(30, 1, "SecLvl:[" + PadRight(NumToText(DoorSession.DoorInfo.Bytes[kDiSecurityLevel]), 3) + "]");
    BarText(43, 2, TransferField("UL:", kDiUploadAmount, kDiUploadCount));
    BarText(62, 2, TransferField("DL:", kDiDownloadAmount, kDiDownloadCount));
    BarText(30, 2, "CnfAxs:[" + PadRight(UpperCase(DoorText(kDiConferenceAccess, kDiConferenceAccessRoom)), 3) + "]");
  }
  if (mode == kWhole || mode == kTime) DrawFreeMemory();
}

void RestoreTextWindow() {
  // Setting a window homes the cursor, so its window-relative position is saved and put back.
  int x = pc::console::WhereX();
  int y = pc::console::WhereY();
  pc::console::Window(1, SessionWindowTop(), 80, DoorSession.ConsoleRows);
  pc::console::GotoXY(x, y);
}

void ShowStatusBar() {
  // Set first, because RestoreTextWindow reads this flag to choose the top row.
  SetDoorFlag(kDiStatusBarFlag, true);
  int x = pc::console::WhereX();
  int y = pc::console::WhereY();
  RestoreTextWindow();
  DrawStatusBar(StatusBarMode::kEmpty);
  DrawStatusBar(StatusBarMode::kWhole);
  // The window's top moved from row 1 to 3; subtracting 2 keeps the cursor on the same screen row,
  // 10 becoming 8.
  pc::console::GotoXY(x, y - 2);
}

void HideStatusBar() {
  SetDoorFlag(kDiStatusBarFlag, false);
  int x = pc::console::WhereX();
  int y = pc::console::WhereY();
  // The full window's rows count from 1 again, so the cursor below needs 2 added: 8 becomes 10.
  pc::console::Window(1, 1, 80, DoorSession.ConsoleRows);
  DrawStatusBar(StatusBarMode::kErased);
  pc::console::GotoXY(x, y + 2);
}

void AdjustTime(int16_t seconds) {
  uint32_t allowance = static_cast<uint32_t>(RecordInt32(DoorSession.DoorInfo.Bytes, kDiTimeAllowance));
  allowance += static_cast<uint32_t>(static_cast<int32_t>(seconds));
  SetRecordInt32(DoorSession.DoorInfo.Bytes, kDiTimeAllowance, static_cast<int32_t>(allowance));
  if (DoorFlag(kDiStatusBarFlag)) DrawStatusBar(StatusBarMode::kTime);
  PublishDoorSession();
}

void PublishDoorSession() {
  const Text name = CallerName();
  pc::remote::Session session;
  session.node = DoorSession.NodeNumber;
  session.caller = name.view();
  session.com = DoorFlag(kDiLocalFlag) ? 0 : DoorSession.DoorPortIndex + 1;
  session.timeLeft = TimeLeft();
  pc::remote::PublishSession(session);
}

void CheckDoorClocks() {
  if (TimeLeft() <= 0) EndDoor();
  if (TimeLeft() <= kWarningSeconds && !DoorSession.TimeWarned) {
    DoorSession.TimeWarned = true;
    WriteColour("\r\nWarning only 2 minutes left!!!\r\n\n");
  }
  if (TimeLeft() > kWarningSeconds && DoorSession.TimeWarned) DoorSession.TimeWarned = false;
  if (IdleSecondsLeft() <= 0) EndDoor();
  if (StatusSecondsLeft() <= 0) {
    if (DoorFlag(kDiStatusBarFlag)) DrawStatusBar(StatusBarMode::kTime);
    DoorSession.LastStatusTicks = TickCount();
    PublishDoorSession();
  }
}

void WaitForDoorClocks() {
  const uint32_t from = TickCount();
  const int32_t refresh = DoorFlag(kDiStatusBarFlag) ? TicksToChangingRefresh(from) : kNoRefresh;
  pc::events::WakeBy(NextClockTick(from, refresh));
  KeepRefreshSecond(from, TickCount(), refresh);
}
