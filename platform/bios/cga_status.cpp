// Beam position of a CGA in 80-column text mode, as its 6845 is programmed
// by the BIOS: 114 character clocks of 8 dots a line of which 80 are shown,
// 262 lines a frame of which 200 are shown, vertical sync from line 224 for
// the 6845's fixed 16 lines.
#include "platform/bios/cga_status.h"

#include "platform/bios/bios.h"
#include "platform/clock/clock.h"

namespace pc::bios {
namespace {

constexpr int64_t kDotsPerLine = 912;
constexpr int64_t kShownDots = 640;
constexpr int64_t kLinesPerFrame = 262;
constexpr int64_t kShownLines = 200;
constexpr int64_t kVsyncFirstLine = 224;
constexpr int64_t kVsyncLines = 16;
constexpr int64_t kDotsPerFrame = kDotsPerLine * kLinesPerFrame;

// Dot clock 14.31818 MHz, as dots per 10^8 ns.
constexpr int64_t kDotsPer1e8Ns = 1431818;
constexpr int64_t kReadCostNs = 1000;

constexpr uint8_t kDisplayDisabled = 0x01;
constexpr uint8_t kVerticalSync = 0x08;

}  // namespace

uint8_t CgaStatusDevice::Status() {
  int64_t spent = readNanos_.fetch_add(kReadCostNs) + kReadCostNs;
  __int128 ns = static_cast<__int128>(pc::clock::MachineMicros()) * 1000 + spent;
  int64_t dot = static_cast<int64_t>(ns * kDotsPer1e8Ns / 100000000 % kDotsPerFrame);
  if (dot < 0) dot += kDotsPerFrame;
  int64_t line = dot / kDotsPerLine;
  int64_t inLine = dot % kDotsPerLine;
  uint8_t status = 0;
  if (line >= kShownLines || inLine >= kShownDots) status |= kDisplayDisabled;
  if (line >= kVsyncFirstLine && line < kVsyncFirstLine + kVsyncLines) status |= kVerticalSync;
  return status;
}

uint8_t CgaStatusDevice::ReadPort(uint16_t port) { return Status(); }

CgaStatusDevice& TheCgaStatus() {
  static CgaStatusDevice device;
  return device;
}

uint8_t CgaStatus() { return TheCgaStatus().Status(); }

}  // namespace pc::bios
