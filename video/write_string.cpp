// Cells straight into video memory.
#include "platform/bios/bios.h"
#include "platform/machine/machine.h"
#include "platform/screen/screen.h"
#include "video/video.h"

namespace {

constexpr uint8_t kDisplayDisabled = 0x01;
constexpr uint8_t kVerticalRetrace = 0x08;

// A CGA shows snow when memory is touched while it draws; the safe moments
// are the retraces. A horizontal retrace already under way may be nearly
// over, so the wait lets it pass and takes the start of the next one.
void WaitForRetrace() {
  for (;;) {
    uint8_t status = pc::machine::In(pc::bios::kCgaStatusPort);
    if (status & kVerticalRetrace) return;
    if (!(status & kDisplayDisabled)) break;
  }
  while (!(pc::machine::In(pc::bios::kCgaStatusPort) & kDisplayDisabled)) {
  }
}

}  // namespace

void WriteStringAttr(const Text& text, uint8_t row, uint8_t column, uint8_t attr) {
  // Offsets are 16-bit within the segment, as on the PC: a row or column of
  // 0 lands before the region, where the screen ignores the store.
  uint16_t offset = static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    uint16_t cell = static_cast<uint16_t>(attr << 8 | text[i]);
    if (VideoWriter.SnowCheck) WaitForRetrace();
    pc::screen::WriteWord(VideoWriter.VideoSegment, offset, cell);
    offset = static_cast<uint16_t>(offset + 2);
  }
}
