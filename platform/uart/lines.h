// The line back ends and the factory that picks one from a COM setting.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/uart/line.h"
#include "platform/uart/settings.h"

namespace pc::uart {

// Where a line says what the user needs to know to reach it ("COM1:
// listening on 127.0.0.1:2323", "COM1: /dev/pts/4"). The default prints the
// text on stderr.
using Announce = std::function<void(const std::string&)>;
void AnnounceOnStderr(const std::string& text);

// Makes the line the setting names (not yet opened).
std::unique_ptr<Line> MakeLine(const PortSetting& setting, const Announce& announce = AnnounceOnStderr);

// The kinds behind MakeLine.
std::unique_ptr<Line> MakeNullLine();
struct StreamProtocol;
std::unique_ptr<Line> MakeStdioLine(const StreamProtocol& protocol);
std::unique_ptr<Line> MakeFdLine(int fd, const StreamProtocol& protocol, uint16_t divisor);
std::unique_ptr<Line> MakeSocketLine(const PortSetting& setting, Announce announce);
std::unique_ptr<Line> MakePtyLine(int com, Announce announce);
// A serial device by path, or an inherited tty descriptor (fd >= 0), at the
// rate of the divisor until the UART sets its own.
std::unique_ptr<Line> MakeTtyLine(const std::string& path, int fd, uint16_t divisor);
// The line as a terminal of that character set reaches it: unchanged for
// code page 437, wrapped in a CharsetLine otherwise.
std::unique_ptr<Line> MakeCharsetLine(std::unique_ptr<Line> inner, Charset charset, int com, Announce announce);

}  // namespace pc::uart
