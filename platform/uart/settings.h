// The VIREO_COMn setting of one COM port: the line and the options of the
// UART that serves it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/uart/uart.h"

namespace pc::uart {

enum class LineKind { kNull, kStdio, kFd, kTcp, kTelnet, kUnix, kPty, kDevice };

// The character set of the caller's terminal: code page 437 as the door
// sends it, UTF-8, or whichever the terminal answers to at the start.
enum class Charset { kCp437, kUtf8, kAuto };

struct PortSetting {
  int com = 1;  // 1 to 8
  LineKind kind = LineKind::kNull;
  std::string host;  // tcp/telnet; empty: loopback
  uint16_t port = 0;
  std::string path;  // unix socket or device
  int fd = -1;
  bool server = false;
  bool telnet = false;
  // telnet=agreed: the BBS has settled the options the door offers with the
  // caller's client before it handed the line over; the door takes them as
  // agreed and offers nothing again.
  bool telnetAgreed = false;
  // rlogin=on: an RLogin connection after its handshake; the window-size
  // escapes its client sends are taken out of what the caller types.
  bool rlogin = false;
  // via=NAME: how the caller came, as the published console names the line
  // ("ssh" for a bridge from an SSH front); peer=ADDRESS: their address,
  // for a line whose descriptor does not know it.
  std::string via;
  std::string peer;
  bool pace = true;
  Charset charset = Charset::kCp437;
  uint16_t base = 0x3F8;
  int irq = 4;
  Model model = Model::k16550A;
  uint16_t divisor = 12;  // 9600 baud at power-on
};

// The standard resources of COM n (1 to 8).
uint16_t DefaultBase(int com);
int DefaultIrq(int com);

// Parses a VIREO_COMn value. On failure returns false with error saying
// what is wrong (without the variable's name).
bool ParsePortSetting(int com, std::string_view text, PortSetting& out, std::string& error);

const char* ModelName(Model model);
const char* CharsetName(Charset charset);

}  // namespace pc::uart
