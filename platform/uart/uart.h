// Simulated 8250-family UARTs on the I/O bus, each attached to a real line.
//
// VIREO_COM1 .. VIREO_COM8 each name a line (null, stdio, fd:N,
// tcp:HOST:PORT, telnet:HOST:PORT, unix:PATH, pty, or a device path) with
// options ,base=0x2F8 ,irq=3 ,uart=8250b|16450|16550|16550a ,baud=N
// ,pace=off ,server=on ,telnet=on ,charset=utf8|cp437|auto.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pc::uart {

enum class Model { k8250B, k16450, k16550, k16550A };

// Creates and attaches a UART for every VIREO_COMn that is set. When a
// setting is malformed or its line cannot be opened, no UART is left and the
// result names the setting and says why ("VIREO_COM2: uart 'z80' is not
// ..."); the program's power-on then ends the program with it (exit code
// 1). Empty when every UART is there.
[[nodiscard]] std::string Init();
void Shutdown();

// What a viewer of the console is told of the caller's line on COM n: its
// kind ("telnet", "tcp", "unix", "stdio", "pty", "serial", "fd", "null") and
// the caller's address where the line has one. An empty kind when no UART
// is at COM n.
struct CallerLine {
  std::string kind;
  std::string address;
};
CallerLine LineOf(int com);

}  // namespace pc::uart
