// The published console's wire format, on a UNIX seqpacket socket: one
// message per packet, a type byte and its payload.
//
// door -> viewer
//   'F' rows, cursor row, cursor column (0-based), cursor visible, BIOS video
//       mode (7 monochrome, 3 colour), then rows x 80 cells of (character,
//       attribute): the whole displayed screen
//   'P' text: an event of the door (paging started: "page NODE OPERATOR HANDLE")
//   'E' exit code as 4 bytes little-endian: the door has ended
// viewer -> door
//   'K' character, scan code: a key typed at the viewer
//   'W' this viewer only watches for events: send it no frames
#pragma once

#include <cstdint>

namespace pc::remote {

constexpr uint8_t kFrame = 'F';
constexpr uint8_t kEvent = 'P';
constexpr uint8_t kEnded = 'E';
constexpr uint8_t kKey = 'K';
constexpr uint8_t kWatchOnly = 'W';

constexpr int kMaxRows = 50;
constexpr int kColumns = 80;
constexpr int kFrameHeader = 6;
constexpr int kMaxPacket = kFrameHeader + kMaxRows * kColumns * 2;

}  // namespace pc::remote
