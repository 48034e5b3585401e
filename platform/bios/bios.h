// The PC BIOS services the system calls: interrupt 10h (video), interrupt
// 15h function C0h (system configuration), and the model byte at F000:FFFE.
// They answer as the adapter of VIREO_VIDEO and the machine of
// VIREO_MACHINE (at, ps2) would.
#pragma once

#include <cstdint>

#include "platform/screen/screen.h"

namespace pc::bios {

struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  bool carry = false;
  const uint8_t* esbx = nullptr;  // far pointer results (int 15h C0h)

  uint8_t al() const { return ax & 0xFF; }
  uint8_t ah() const { return ax >> 8; }
  uint8_t bl() const { return bx & 0xFF; }
  uint8_t bh() const { return bx >> 8; }
  uint8_t cl() const { return cx & 0xFF; }
  uint8_t ch() const { return cx >> 8; }
  uint8_t dl() const { return dx & 0xFF; }
  uint8_t dh() const { return dx >> 8; }
};

// Interrupt 10h: AH=01h cursor shape (CH start, CL end; bit 5 of the start
// line hides the cursor), AH=02h cursor position (BH page, DH row, DL
// column, 0-based; only page 0 is shown), AH=03h read cursor (CH, CL, DH,
// DL), AH=0Fh current mode (AL mode, AH columns, BH page), AX=1A00h display
// combination (VGA, MCGA), AX=1C00h state buffer size (VGA), AH=12h BL=10h
// EGA information (EGA, VGA), AH=12h BL=32h video addressing (MCGA, VGA).
// A service the adapter's BIOS lacks leaves every register as it was.
void Int10(Regs& r);

// Interrupt 15h: AH=C0h returns the system configuration table in esbx,
// carry clear, AH=0 on a PS/2. An AT's BIOS lacks the call: carry set,
// AH=86h, esbx untouched. Other functions: carry set, AH=86h.
void Int15(Regs& r);

// F000:FFFE: 0xFC on an AT, 0xF8 on the PS/2 (a model 80: the 386 with two
// interrupt controllers, like the simulated machine).
uint8_t ModelByte();

enum class Machine { kAt, kPs2 };
Machine CurrentMachine();
// "at" or "ps2"; false for anything else.
bool ParseMachine(const char* text, Machine& machine);

// Reads VIREO_MACHINE (unset, empty or not accepted by the machine's
// settings: at), and on a CGA puts the status register 0x3DA on the I/O
// bus. Calling it again re-reads both.
void Init();

// The CGA status register at 0x3DA: bit 0 while the display is disabled
// (horizontal or vertical retrace), bit 3 during vertical sync. The beam
// follows the machine clock at the CGA's 14.31818 MHz dot clock (912 dots a
// line, 262 lines a frame: 15.7 kHz, 59.9 Hz); every read also moves it on
// by the microsecond an I/O read takes on the bus, so a retrace wait ends
// even while the machine's clock stands still (the manual test clock).
constexpr uint16_t kCgaStatusPort = 0x3DA;
uint8_t CgaStatus();

// Tests: answer the video services as this adapter showing this mode,
// whatever the screen was set up with; ClearVideoForTest() goes back.
void ForceVideoForTest(pc::screen::Adapter adapter, uint8_t mode);
void ClearVideoForTest();
void SetMachineForTest(Machine machine);

}  // namespace pc::bios
