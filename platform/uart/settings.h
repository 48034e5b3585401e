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
