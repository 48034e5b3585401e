// The chat vireo-node holds with the caller after the sysop answered a page,
// as the BBS does once the door has given the caller back: on the caller's
// line, on the terminal vireo-node runs in, and on a console published at
// the door's socket path for `vireo-node attach` and the hub (the same
// protocol: frames of the chat screen, 'I' with bbs=vireo-node and the
// caller, 'S' chat-begun and chat-ended, the viewers' 'K' keys). It goes on
// until the sysop ends it with Alt-X or the caller hangs up.
//
// It runs on the platform's own parts as the door does: video memory for
// the screen (chat_screen.h), the host-terminal renderer when standard
// output is a terminal, the BIOS keyboard buffer that the terminal and the
// viewers both fill, the published console, and for the caller a line of
// the UART layer made from the same setting the door's COM port had, so
// that telnet and the character set are handled by the same code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uart/line.h"

namespace vnode::chat {

// The key that ends the chat, the same from every front: Alt-X (character
// 0, scan code 45), typed at vireo-node's terminal, in attach, or sent by
// the hub's node view.
constexpr uint8_t kEndChatScan = 45;

struct ChatLine {
  std::unique_ptr<pc::uart::Line> line;  // open, with the caller on it; null on failure
  bool utf8 = false;                     // what the line codes
  std::string error;
};
// The caller's line for the chat, on a copy of callerFd: the line setting
// the door's COM port had ("fd:N" and options, such as ",telnet=on,
// charset=auto"), so the line speaks telnet and codes characters as the
// door's did; with charset=auto the terminal is asked once more, the same
// way, which it answers as it answered the door.
ChatLine OpenChatLine(int callerFd, std::string_view options, int com);

struct ChatSession {
  pc::uart::Line* line = nullptr;
  bool ansi = true;        // the caller's terminal takes ANSI (the record's graphics are ANS)
  std::string callerName;  // code page 437, as the door information record holds it
  std::string lineText;    // the caller's line, for the sysop's status row
  std::string lineKind;    // ... and for the console's viewers: "telnet", "rlogin", "ssh"; empty: none told
  std::string address;     // the caller's address on it, where it has one
  int node = 1;
  int com = 1;                // the node's COM port (no UART of vireo-node's: the console tells no line)
  int32_t timeLeft = 0;       // seconds, as the door left them
  std::string consoleSocket;  // where the chat's console is published; empty: nowhere
};

// kNoSysop: there was no chat, since the sysop had neither a terminal nor
// a published console to type in (the caller was sent nothing).
enum class ChatEnd { kSysop, kCallerGone, kStopped, kNoSysop };

struct ChatResult {
  ChatEnd end = ChatEnd::kSysop;
  // For the sysop once the terminal is theirs again: how the console went,
  // what the screen said of the terminal.
  std::vector<std::string> notes;
};

// Holds the chat until it ends. SIGHUP, SIGTERM and SIGINT are let in only
// while it waits; stopAsked says whether one came that ends vireo-node
// (the chat then ends with kStopped).
ChatResult HoldChat(const ChatSession& session, bool (*stopAsked)());

}  // namespace vnode::chat
