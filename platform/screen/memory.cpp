// The adapter's two text memories, its settings and the hardware cursor.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/screen/renderer.h"
#include "platform/screen/screen.h"
#include "platform/settings/settings.h"

namespace pc::screen {
namespace {

// Holds the character cells of both text regions, the adapter and row settings and the cursor in
// one process-wide object, and tells the renderer when something shown changes. Init stops any
// running renderer, resets this state from the settings and only then starts a renderer; Shutdown
// just stops it. Cell writes go through RegionOf to the region their segment names, and mark the
// screen dirty only when that region is the displayed one. Cells and cursor are atomics read
// without a lock, while a mutex keeps Init, Shutdown and ResetForTest from overlapping.
constexpr uint32_t kWords = kRegionBytes / 2;
// A space (0x20) in the low byte under attribute 0x07, light grey on black.
constexpr uint16_t kBlank = 0x0720;

struct Memory {
  std::atomic<uint16_t> colour[kWords];
  std::atomic<uint16_t> mono[kWords];
  std::atomic<int> adapter{static_cast<int>(Adapter::kVga)};
  std::atomic<int> rows{25};
  std::atomic<uint32_t> cursorShape{0x0607};  // start << 8 | end
  std::atomic<uint32_t> cursorPosition{0};    // row << 8 | col, 0-based
  std::mutex lifecycle;                       // Init / Shutdown
  std::string dumpPath;
};

Memory& VideoMemory() {
  static Memory m;
  return m;
}

void Clear(std::atomic<uint16_t>* region) {
  for (uint32_t i = 0; i < kWords; ++i) region[i].store(kBlank, std::memory_order_relaxed);
}

std::atomic<uint16_t>* RegionOf(uint16_t segment) {
  if (segment == kColourSegment) return VideoMemory().colour;
  if (segment == kMonoSegment) return VideoMemory().mono;
  return nullptr;
}

bool IsMono(Adapter a) { return a == Adapter::kMda || a == Adapter::kEgaMono; }

// The match is exact and case-sensitive, and an unknown name falls back to VGA without a note:
// "mda" gives the MDA, "MDA" gives VGA.
Adapter AdapterFromSetting(const char* v) {
  struct Name {
    const char* name;
    Adapter adapter;
  };
  static const Name kNames[] = {{"vga", Adapter::kVga},   {"ega", Adapter::kEga}, {"ega-mono", Adapter::kEgaMono},
                                {"mcga", Adapter::kMcga}, {"cga", Adapter::kCga}, {"mda", Adapter::kMda}};
  if (!v || !*v) return Adapter::kVga;
  for (const Name& n : kNames)
    if (std::strcmp(v, n.name) == 0) return n.adapter;
  return Adapter::kVga;
}

int RowsFromSetting(const char* v) {
  if (!v || !*v) return 25;
  if (std::strcmp(v, "25") == 0) return 25;
  if (std::strcmp(v, "43") == 0) return 43;
  if (std::strcmp(v, "50") == 0) return 50;
  return 25;
}

// Both regions are cleared whichever one is shown. MarkDirty comes last so that whoever it wakes
// finds the new state; its listener runs here with the lifecycle lock held, so it must not call
// Init or Shutdown.
void PowerOnState(Adapter a, int rows) {
  Memory& m = VideoMemory();
  m.adapter.store(static_cast<int>(a));
  m.rows.store(rows);
  Clear(m.colour);
  Clear(m.mono);
  m.cursorShape.store(IsMono(a) ? 0x0B0C : 0x0607);
  m.cursorPosition.store(0);
  MarkDirty();
}

}  // namespace

std::vector<std::string> Init() {
  std::lock_guard<std::mutex> g(VideoMemory().lifecycle);
  std::vector<std::string> notes = StopRenderer();
  PowerOnState(AdapterFromSetting(settings::Get("VIREO_VIDEO")), RowsFromSetting(settings::Get("VIREO_ROWS")));
  const char* dump = settings::Get("VIREO_SCREEN_DUMP");
  VideoMemory().dumpPath = dump ? dump : "";
  // Notes about the run just stopped stay ahead of those about the new one.
  for (std::string& n : StartRendererIfWanted()) notes.push_back(std::move(n));
  return notes;
}

std::vector<std::string> Shutdown() {
  std::lock_guard<std::mutex> g(VideoMemory().lifecycle);
  return StopRenderer();
}

void ResetForTest(Adapter a, int rows) {
  std::lock_guard<std::mutex> g(VideoMemory().lifecycle);
  (void)StopRenderer();
  PowerOnState(a, rows == 43 || rows == 50 ? rows : 25);
  VideoMemory().dumpPath.clear();
}

Adapter CurrentAdapter() { return static_cast<Adapter>(VideoMemory().adapter.load()); }
uint8_t BiosMode() { return IsMono(CurrentAdapter()) ? 7 : 3; }
int Rows() { return VideoMemory().rows.load(std::memory_order_relaxed); }
uint16_t DisplayedSegment() { return BiosMode() == 7 ? kMonoSegment : kColourSegment; }

void WriteWord(uint16_t segment, uint32_t offset, uint16_t cell) {
  std::atomic<uint16_t>* r = RegionOf(segment);
  // The last word starts at 0x7FFE, so 0x7FFF and above are refused. An odd offset is rounded down
  // to its word by the division below.
  if (!r || offset >= kRegionBytes - 1) return;
  // Only the foreground writes video memory. A cell written as it was (the
  // status bar's refresh, most seconds) changes nothing the renderer or a
  // viewer would draw, and wakes neither.
  std::atomic<uint16_t>& word = r[offset / 2];
  if (word.load(std::memory_order_relaxed) == cell) return;
  word.store(cell, std::memory_order_relaxed);
  // Marked after the store: the other way round, a frame could be drawn without the new cell and
  // no further one be asked for.
  if (segment == DisplayedSegment()) MarkDirty();
}

uint16_t ReadWord(uint16_t segment, uint32_t offset) {
  std::atomic<uint16_t>* r = RegionOf(segment);
  if (!r || offset >= kRegionBytes - 1) return 0;
  return r[offset / 2].load(std::memory_order_relaxed);
}

namespace {

// How many words of a run starting at offset lie inside the region.
uint32_t WordsInside(uint32_t offset, uint32_t count) {
  if (offset >= kRegionBytes - 1) return 0;
  // At offset 0x7FFC a count of 10 becomes (0x8000 - 0x7FFC) / 2 = 2.
  return std::min(count, (kRegionBytes - offset) / 2);
}

}  // namespace

void CopyWords(uint16_t segment, uint32_t to, uint32_t from, uint32_t count) {
  std::atomic<uint16_t>* r = RegionOf(segment);
  if (!r) return;
  // The shorter of the two fits limits the run, so neither source nor destination leaves the
  // region.
  count = std::min(WordsInside(to, count), WordsInside(from, count));
  if (count == 0) return;
  std::atomic<uint16_t>* dst = r + to / 2;
  const std::atomic<uint16_t>* src = r + from / 2;
  if (dst < src) {
    for (uint32_t i = 0; i < count; ++i)
      dst[i].store(src[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
  } else if (dst > src) {
    // Moving up, the copy runs from the end, or an overlapping run would read cells it had already
    // overwritten.
    for (uint32_t i = count; i-- > 0;) dst[i].store(src[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  if (segment == DisplayedSegment()) MarkDirty();
}

void FillWords(uint16_t segment, uint32_t offset, uint32_t count, uint16_t cell) {
  std::atomic<uint16_t>* r = RegionOf(segment);
  if (!r) return;
  count = WordsInside(offset, count);
  if (count == 0) return;
  std::atomic<uint16_t>* dst = r + offset / 2;
  for (uint32_t i = 0; i < count; ++i) dst[i].store(cell, std::memory_order_relaxed);
  if (segment == DisplayedSegment()) MarkDirty();
}

uint16_t Cell(int row, int col) {
  if (row < 1 || col < 1 || col > kColumns) return 0;
  // Row 2, column 1 is byte offset 160. Row is not checked against Rows(): a row below the screen
  // reads whatever the region holds there, and 0 past its end.
  return ReadWord(DisplayedSegment(), static_cast<uint32_t>((row - 1) * kColumns + (col - 1)) * 2);
}

void SetCursorShape(uint8_t start, uint8_t end) {
  const uint32_t shape = static_cast<uint32_t>(start) << 8 | end;
  if (VideoMemory().cursorShape.exchange(shape) != shape) MarkDirty();
}

void SetCursorPosition(int row, int col) {
  // Each coordinate keeps its low 8 bits, so -1 is stored as 255, which the renderer treats as off
  // the screen and hides.
  const uint32_t position = static_cast<uint32_t>(row & 0xFF) << 8 | static_cast<uint32_t>(col & 0xFF);
  if (VideoMemory().cursorPosition.exchange(position) != position) MarkDirty();
}

// Shape and position are two separate loads, so a change between them can pair an old shape with a
// new position.
void GetCursor(uint8_t& start, uint8_t& end, int& row, int& col) {
  uint32_t s = VideoMemory().cursorShape.load();
  uint32_t p = VideoMemory().cursorPosition.load();
  start = static_cast<uint8_t>(s >> 8);
  end = static_cast<uint8_t>(s);
  row = static_cast<int>(p >> 8);
  col = static_cast<int>(p & 0xFF);
}

// The reference is to the live string, which a later Init or ResetForTest changes; copy it to keep
// the value.
const std::string& DumpPath() { return VideoMemory().dumpPath; }

}  // namespace pc::screen
