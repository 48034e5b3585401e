// The PC BIOS services the system calls: interrupt 10h (video), interrupt
// 15h function C0h (system configuration), and the model byte at F000:FFFE.
// They answer as the adapter of VIREO_VIDEO and the machine of
// VIREO_MACHINE (at, ps2) would.
#pragma once

#include <cstdint>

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

// Interrupt 10h: AH=01h cursor shape (CH start, CL end), AH=02h cursor
// position (BH page, DH row, DL column, 0-based), AH=03h read cursor,
// AH=0Fh current mode (AL mode, AH columns, BH page), AX=1A00h/1C00h
// VGA probes, AH=12h BL=10h EGA information, BL=32h MCGA probe.
void Int10(Regs& r);

// Interrupt 15h: AH=C0h returns the system configuration table in esbx,
// carry clear; on machines without it carry set. Other functions: carry set.
void Int15(Regs& r);

uint8_t ModelByte();  // F000:FFFE: 0xFC on an AT, 0xFA for a PS/2 model 30 ...

// Registers the CGA status port 0x3DA on the I/O bus (when the adapter has
// one) and reads VIREO_MACHINE.
void Init();

}  // namespace pc::bios
