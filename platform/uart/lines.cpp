/*
 * Turns a parsed COM setting into an unopened line: the setting's kind picks the bare back end,
 * and the character set's wrapper then goes around it.
 */
#include "platform/uart/lines.h"

#include <cstdio>

#include "platform/uart/stream_line.h"

namespace pc::uart {

void AnnounceOnStderr(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

namespace {

std::unique_ptr<Line> MakeBareLine(const PortSetting& s, Announce announce) {
  switch (s.kind) {
    case LineKind::kNull: return MakeNullLine();
    case LineKind::kStdio: return MakeStdioLine(ProtocolOf(s));
    case LineKind::kFd: return MakeFdLine(s.fd, ProtocolOf(s), s.divisor);
    case LineKind::kTcp:
    case LineKind::kTelnet:
    case LineKind::kUnix: return MakeSocketLine(s, std::move(announce));
    case LineKind::kPty: return MakePtyLine(s.com, std::move(announce));
    // With -1 there is no inherited descriptor, so the path names the device.
    case LineKind::kDevice: return MakeTtyLine(s.path, -1, s.divisor);
  }
  // Reached only when kind holds none of the values above; the port then acts as unplugged.
  return MakeNullLine();
}

}  // namespace

std::unique_ptr<Line> MakeLine(const PortSetting& s, const Announce& announce) {
  return MakeCharsetLine(MakeBareLine(s, announce), s.charset, s.com, announce);
}

}  // namespace pc::uart
