// The local ANSI renderer: a three-state machine (ground, after ESC, inside
// a control sequence) fed one byte at a time, whose control sequences are
// looked up by their final byte. Its state outlives each raw output, so a
// sequence split between two outputs still takes effect.
#include "doorkit/ansi.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "doorkit/door_session.h"
#include "platform/console/console.h"

AnsiRendererRecord AnsiRenderer;

void ResetAnsiRenderer() { AnsiRenderer = AnsiRendererRecord{}; }

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kFormFeed = 12;
constexpr int kAnyByte = -1;

// The renderer's limits are the whole screen's, not the window's.
constexpr int kMaxRow = 25;
constexpr int kMaxColumn = 80;

// ANSI colour numbers in the order black, red, green, yellow, blue,
// magenta, cyan, white, as PC colour numbers.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

using ByteAction = void (*)(uint8_t);

// ---- ground and escape states ----------------------------------------------

void EnterEscape(uint8_t) { AnsiRenderer.AnsiState = kAnsiEscape; }
void ClearWindow(uint8_t) { pc::console::ClrScr(); }
void ShowByte(uint8_t b) { pc::console::Write(b); }

void EnterSequence(uint8_t) {
  AnsiRenderer.AnsiState = kAnsiSequence;
  AnsiRenderer.AnsiParams.clear();
}

void DropEscape(uint8_t) { AnsiRenderer.AnsiState = kAnsiGround; }

struct FeedRule {
  AnsiStateValue state;
  int byte;  // kAnyByte matches every byte
  ByteAction action;
};

// First matching rule wins.
// clang-format off
constexpr FeedRule kFeedRules[] = {
    {kAnsiGround, kEsc, EnterEscape},
    {kAnsiGround, kFormFeed, ClearWindow},
    {kAnsiGround, kAnyByte, ShowByte},
    {kAnsiEscape, '[', EnterSequence},
    {kAnsiEscape, kAnyByte, DropEscape},
    {kAnsiSequence, kAnyByte, AnsiDispatch},
};
// clang-format on

// ---- control sequences -----------------------------------------------------

uint8_t NextParam8() { return static_cast<uint8_t>(NextAnsiParam()); }

// A count of 0 means 1, as in every terminal.
int NextCount() {
  int n = NextParam8();
  return n == 0 ? 1 : n;
}

void AppendParam(uint8_t b) { AnsiRenderer.AnsiParams.push_back(b); }

void CursorPosition(uint8_t) {
  int row = NextParam8();
  int col = NextParam8();
  if (row == 0) row = 1;
  if (col == 0) col = 1;
  if (row > kMaxRow) row = kMaxRow;
  if (col > kMaxColumn) col = kMaxColumn;
  pc::console::GotoXY(col, row);
}

void CursorUp(uint8_t) {
  int y = pc::console::WhereY() - NextCount();
  pc::console::GotoXY(pc::console::WhereX(), y < 1 ? 1 : y);
}

void CursorDown(uint8_t) {
  int y = pc::console::WhereY() + NextCount();
  pc::console::GotoXY(pc::console::WhereX(), y > kMaxRow ? kMaxRow : y);
}

void CursorForward(uint8_t) {
  int x = pc::console::WhereX() + NextCount();
  pc::console::GotoXY(x > kMaxColumn ? kMaxColumn : x, pc::console::WhereY());
}

void CursorBack(uint8_t) {
  int x = pc::console::WhereX() - NextCount();
  pc::console::GotoXY(x < 1 ? 1 : x, pc::console::WhereY());
}

void EraseDisplay(uint8_t) {
  while (!AnsiRenderer.AnsiParams.empty()) {
    if ((NextAnsiParam() & 0xFFFF) == 2) pc::console::ClrScr();
  }
}

void EraseLine(uint8_t) { pc::console::ClrEol(); }

uint8_t ApplyColour(uint8_t attr, uint8_t n) {
  constexpr uint8_t kIntensity = 0x08, kBlink = 0x80;
  if (n == 0) return 0x07;
  if (n == 1) return attr | kIntensity;
  if (n == 5) return attr | kBlink;
  if (n == 7) {
    uint8_t fg = attr & 0x07, bg = (attr >> 4) & 0x07;
    return static_cast<uint8_t>((attr & kBlink) | fg << 4 | bg);
  }
  if (n >= 30 && n <= 37) return static_cast<uint8_t>((attr & ~0x07) | kPcColour[n - 30]);
  if (n >= 40 && n <= 47) return static_cast<uint8_t>((attr & ~0x70) | kPcColour[n - 40] << 4);
  return attr;
}

void Colours(uint8_t) {
  if (DoorSession.BbsConfig.Bytes[kCfgColourLock] != 0) return;
  while (!AnsiRenderer.AnsiParams.empty()) {
    pc::console::SetTextAttr(ApplyColour(pc::console::TextAttr(), NextParam8()));
  }
}

void SaveCursor(uint8_t) {
  AnsiRenderer.SavedCol = static_cast<uint8_t>(pc::console::WhereX());
  AnsiRenderer.SavedRow = static_cast<uint8_t>(pc::console::WhereY());
}

// Before any save this is (0, 0), outside every window, so nothing moves.
void RestoreCursor(uint8_t) { pc::console::GotoXY(AnsiRenderer.SavedCol, AnsiRenderer.SavedRow); }

void DropSequence(uint8_t) {}

struct FinalRule {
  char byte;
  ByteAction action;
};

constexpr FinalRule kFinalRules[] = {
    {'H', CursorPosition}, {'f', CursorPosition}, {'A', CursorUp},      {'B', CursorDown},
    {'C', CursorForward},  {'D', CursorBack},     {'J', EraseDisplay},  {'K', EraseLine},
    {'m', Colours},        {'s', SaveCursor},     {'u', RestoreCursor},
};

constexpr std::array<ByteAction, 256> MakeFinalTable() {
  std::array<ByteAction, 256> table{};
  for (auto& a : table) a = DropSequence;
  for (const FinalRule& r : kFinalRules) table[static_cast<uint8_t>(r.byte)] = r.action;
  return table;
}

constexpr std::array<ByteAction, 256> kFinalTable = MakeFinalTable();

bool IsParamByte(uint8_t b) { return (b >= '0' && b <= '9') || b == ';'; }

// Value of a run of digits; a run too long for 32 bits is no number (0).
bool ParseNumber(std::string_view s, int32_t& value) {
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

void ResetAnsi() {
  AnsiRenderer.AnsiState = kAnsiGround;
  AnsiRenderer.AnsiParams.clear();
}

void AnsiFeed(uint8_t b) {
  for (const FeedRule& r : kFeedRules) {
    if (r.state == AnsiRenderer.AnsiState && (r.byte == kAnyByte || r.byte == b)) {
      r.action(b);
      return;
    }
  }
  // An unknown state (the value is a plain global) starts over.
  ResetAnsi();
}

void AnsiDispatch(uint8_t b) {
  if (IsParamByte(b)) {
    AppendParam(b);
    return;
  }
  kFinalTable[b](b);
  ResetAnsi();
}

int32_t NextAnsiParam() {
  int32_t value = 0;
  std::string_view all = AnsiRenderer.AnsiParams.view();
  if (ParseNumber(all, value)) {
    AnsiRenderer.AnsiParams.clear();
    return value;
  }
  // The first parameter, then everything up to and including its ";". A
  // text without ";" (a number too long to read) is taken whole, so that
  // the loops over the parameters always end.
  size_t semi = all.find(';');
  size_t taken = semi == std::string_view::npos ? all.size() : semi;
  if (!ParseNumber(all.substr(0, taken), value)) value = 0;
  Text rest(10);
  if (semi != std::string_view::npos) rest = all.substr(semi + 1);
  AnsiRenderer.AnsiParams = rest;
  return value;
}
