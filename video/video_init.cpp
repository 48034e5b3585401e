// Finding the video memory and the adapter at start-up.
#include "platform/bios/bios.h"
#include "video/video.h"

VideoWriterRecord VideoWriter;

namespace {

uint8_t CurrentVideoMode() {
  pc::bios::Regs r;
  r.ax = 0x0F00;
  pc::bios::Int10(r);
  return r.al();
}

// Each probe is a function only the newer adapters' BIOS has; an older BIOS
// returns with the registers as they were.
uint8_t AdapterTest() {
  uint8_t mode = CurrentVideoMode();

  pc::bios::Regs vga;
  vga.ax = 0x1C00;
  vga.cx = 0xFFFF;
  pc::bios::Int10(vga);
  if (vga.al() == 0x1C) return kAdapterVga;

  pc::bios::Regs mcga;
  mcga.ax = 0x1200;
  mcga.bx = 0x0032;
  pc::bios::Int10(mcga);
  if (mcga.al() == 0x12) return kAdapterMcga;

  pc::bios::Regs ega;
  ega.ax = 0x1200;
  ega.bx = 0xFF10;
  ega.cx = 0xFFFF;
  pc::bios::Int10(ega);
  if (ega.cx != 0xFFFF && ega.bh() <= 1) {
    // An EGA counts only when its display suits the mode; otherwise the
    // mode belongs to the other adapter of a two-screen machine.
    bool mono = ega.bh() == 1;
    if (mono == (mode == 7)) return kAdapterEga;
  }

  return mode == 7 ? kAdapterMda : kAdapterCga;
}

}  // namespace

void ResetVideoWriter() { VideoWriter = VideoWriterRecord{}; }

void VideoInit() {
  ResetVideoWriter();
  VideoWriter.VideoSegment = CurrentVideoMode() == 7 ? 0xB000 : 0xB800;
  VideoWriter.AdapterType = AdapterTest();
  VideoWriter.SnowCheck = VideoWriter.AdapterType == kAdapterCga;
}
