// Interrupt 10h as the BIOS of each adapter answers it. Each adapter's BIOS
// offers a different set of the probe functions; a function its BIOS lacks
// returns with the registers untouched, which is how programs tell the
// adapters apart.
#include <atomic>

#include "platform/bios/state.h"
#include "platform/bios/bios.h"

namespace pc::bios {
namespace {

using pc::screen::Adapter;

struct ForcedVideo {
  std::atomic<bool> on{false};
  std::atomic<Adapter> adapter{Adapter::kVga};
  std::atomic<uint8_t> mode{3};
};
ForcedVideo gForced;

// Display combination codes of function 1Ah.
constexpr uint8_t kDccVgaMono = 0x07;
constexpr uint8_t kDccVgaColour = 0x08;
constexpr uint8_t kDccMcgaColour = 0x0C;

// EGA switch settings reported by function 12h/10h: an enhanced colour
// display, or a monochrome display, as the primary adapter.
constexpr uint8_t kSwitchesColour = 0x09;
constexpr uint8_t kSwitchesMono = 0x0B;
constexpr uint8_t kEgaMemory256k = 0x03;

void SetAl(Regs& r, uint8_t v) { r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | v); }

void CursorShape(Regs& r) { pc::screen::SetCursorShape(r.ch(), r.cl()); }

void CursorPosition(Regs& r) {
  // Only page 0 is ever displayed; the other pages' cursors are not kept.
  if (r.bh() == 0) pc::screen::SetCursorPosition(r.dh(), r.dl());
}

void ReadCursor(Regs& r) {
  uint8_t start = 0, end = 0;
  int row = 0, col = 0;
  pc::screen::GetCursor(start, end, row, col);
  r.cx = static_cast<uint16_t>(start << 8 | end);
  r.dx = static_cast<uint16_t>((row & 0xFF) << 8 | (col & 0xFF));
}

void CurrentMode(Regs& r) {
  r.ax = static_cast<uint16_t>(pc::screen::kColumns << 8 | ActiveMode());
  r.bx &= 0x00FF;  // BH: active page 0
}

bool HasVgaBios(Adapter a) { return a == Adapter::kVga; }
bool HasEgaInformation(Adapter a) {
  return a == Adapter::kEga || a == Adapter::kEgaMono || a == Adapter::kVga;
}
bool HasVideoAddressing(Adapter a) { return a == Adapter::kVga || a == Adapter::kMcga; }

void DisplayCombination(Regs& r) {
  Adapter a = ActiveAdapter();
  if (r.al() != 0x00) return;  // only the read half is modelled
  if (a == Adapter::kVga) {
    r.bx = ActiveMode() == 7 ? kDccVgaMono : kDccVgaColour;  // BH 0: no second display
  } else if (a == Adapter::kMcga) {
    r.bx = kDccMcgaColour;
  } else {
    return;
  }
  SetAl(r, 0x1A);
}

void AlternateSelect(Regs& r) {
  Adapter a = ActiveAdapter();
  if (r.bl() == 0x10 && HasEgaInformation(a)) {
    bool mono = a == Adapter::kEgaMono || (a == Adapter::kVga && ActiveMode() == 7);
    r.bx = static_cast<uint16_t>((mono ? 1 : 0) << 8 | kEgaMemory256k);
    r.cx = mono ? kSwitchesMono : kSwitchesColour;  // CH: no feature bits
  } else if (r.bl() == 0x32 && HasVideoAddressing(a)) {
    SetAl(r, 0x12);
  }
}

void VideoState(Regs& r) {
  // Only the "function supported" answer is modelled: nothing on this
  // machine saves the adapter's state, so the buffer size is left alone.
  if (r.al() == 0x00 && HasVgaBios(ActiveAdapter())) SetAl(r, 0x1C);
}

}  // namespace

Adapter ActiveAdapter() { return gForced.on ? gForced.adapter.load() : pc::screen::CurrentAdapter(); }

uint8_t ActiveMode() { return gForced.on ? gForced.mode.load() : pc::screen::BiosMode(); }

void Int10(Regs& r) {
  switch (r.ah()) {
    case 0x01: CursorShape(r); break;
    case 0x02: CursorPosition(r); break;
    case 0x03: ReadCursor(r); break;
    case 0x0F: CurrentMode(r); break;
    case 0x12: AlternateSelect(r); break;
    case 0x1A: DisplayCombination(r); break;
    case 0x1C: VideoState(r); break;
    default: break;
  }
}

void ForceVideoForTest(Adapter adapter, uint8_t mode) {
  gForced.adapter = adapter;
  gForced.mode = mode;
  gForced.on = true;
}

void ClearVideoForTest() { gForced.on = false; }

}  // namespace pc::bios
