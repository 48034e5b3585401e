// The published console's wire format, on a UNIX seqpacket socket: one
// message per packet, a type byte and its payload.
//
// door -> viewer
//   'F' rows, cursor row, cursor column (0-based), cursor visible, BIOS video
//       mode (7 monochrome, 3 colour), then rows x 80 cells of (character,
//       attribute): the whole displayed screen
//   'P' text: an event of the door (paging started: "page NODE OPERATOR HANDLE")
//   'I' fields: what the door knows of its session (below)
//   'S' fields: a change of the door's state (below)
//   'E' exit code as 4 bytes little-endian: the door has ended
// viewer -> door
//   'K' character, scan code [, source]: a key typed at the viewer; the
//       source says where (kSource...: 0 console, 1 attach, 2 web,
//       3 notification, 4 mqtt); without it, or with one not listed, the key
//       is the attach console's
//   'W' this viewer only watches for events: send it no frames
//   'V' send this viewer frames again (the whole screen at once)
//
// Fields are "name=value" texts, each followed by a NUL byte. Values are
// UTF-8 (the door's code page 437 texts converted, control characters as
// '?'; colour codes are left in), numbers decimal. A viewer ignores a name
// it does not know; a name left out is not known to the door.
//
// 'I', sent whenever one of them changes:
//   node      the node number
//   program   the door program ("pager1")
//   caller    the caller's name
//   line      the caller's line: "local", or the line of the door's COM
//             port ("telnet", "tcp", "unix", "stdio", "pty", "serial", "fd",
//             "null")
//   address   the caller's address ("192.0.2.7:50312"), where the line has one
//   timeleft  the caller's time left in seconds, as the door last counted it
//   bbs       "vireo-node" when vireo-node runs the door as the BBS and takes
//             the caller back after it, "other" for any other BBS
// 'S':
//   event     paging, answered, not-answered, chat-begun, chat-ended
//   at        when, in milliseconds since 1970 (the host's clock)
//   replay    "1" in what a viewer that connects later is sent (below)
//   paging:   operator (1 to 5), handle, reason, seconds (the countdown's
//             length), tune (the operator's tune as a host path; empty when
//             it does not resolve), started (= at)
//   answered: from (console, attach, web, notification, mqtt: where the key
//             that answered was typed)
//
// A viewer that connects gets, at once: the screen ('F'), the last 'P',
// the 'S' events of the run that still describe the door (the page and its
// outcome, a chat that has not ended), each with replay=1, then 'I'. The
// first 'I' thus ends what the door had to tell of its past.
#pragma once

#include <cstdint>

namespace pc::remote {

constexpr uint8_t kFrame = 'F';
constexpr uint8_t kEvent = 'P';
constexpr uint8_t kInfo = 'I';
constexpr uint8_t kState = 'S';
constexpr uint8_t kEnded = 'E';
constexpr uint8_t kKey = 'K';
constexpr uint8_t kWatchOnly = 'W';
constexpr uint8_t kFramesAgain = 'V';

// The source byte of a key message.
constexpr uint8_t kSourceConsole = 0;
constexpr uint8_t kSourceAttach = 1;
constexpr uint8_t kSourceWeb = 2;
constexpr uint8_t kSourceNotification = 3;
constexpr uint8_t kSourceMqtt = 4;

constexpr int kMaxRows = 50;
constexpr int kColumns = 80;
constexpr int kFrameHeader = 6;
constexpr int kMaxPacket = kFrameHeader + kMaxRows * kColumns * 2;

}  // namespace pc::remote
