// The line setting is a line followed by comma-separated name=value options.
// Both are looked up in tables: a line kind by its prefix, an option by its
// name.
#include "platform/uart/settings.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace pc::uart {
namespace {

// Indexed by COM number less one, and read in step with kIrqs: COM2 is entry 1 in both, 0x2F8 with
// IRQ 3. Both tables need exactly eight entries, because the lookups mask the index to 0 to 7.
constexpr uint16_t kBases[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
constexpr int kIrqs[8] = {4, 3, 4, 3, 3, 3, 3, 3};

constexpr uint32_t kMinBaud = 50;
// Both the upper limit of the baud option and the dividend of its divisor, so the top rate gives
// divisor 1. The limits are also spelled out in the error text of BaudOption.
constexpr uint32_t kMaxBaud = 115200;
// The mainboard's own devices (controllers, timer, keyboard) live below
// 0x100 on an AT.
constexpr unsigned long kLowestBase = 0x100;
// The UART takes eight consecutive ports, so the highest base still ends at 0xFFFF, the last port
// of the 16-bit I/O space.
constexpr unsigned long kHighestBase = 0xFFF8;

std::string Quoted(std::string_view s) { return std::string("'").append(s).append("'"); }

// Takes the text only if all of it is a number. With base 0 strtoul reads the prefix: 0x3F8, 1016
// and 01770 are the same value, while 3F8 stops at the F and is refused. On failure value may
// already have been overwritten, so callers use it only after true.
bool ParseNumber(std::string_view text, int base, unsigned long& value) {
  if (text.empty()) return false;
  std::string s(text);
  char* end = nullptr;
  // strtoul reports overflow only through errno and leaves it alone on success, so an old error
  // has to be cleared first.
  errno = 0;
  value = std::strtoul(s.c_str(), &end, base);
  // strtoul itself would skip leading blanks and accept a sign, turning "-1" into a huge number;
  // requiring a digit first refuses both.
  return errno == 0 && end && *end == '\0' && std::isxdigit(static_cast<unsigned char>(s[0]));
}

// Matches the exact small-letter words; "ON" or an empty value is an error, and out then keeps
// what it had.
bool ParseOnOff(std::string_view name, std::string_view value, bool& out, std::string& error) {
  if (value == "on") return out = true, true;
  if (value == "off") return out = false, true;
  error = std::string(name) + " must be on or off, not " + Quoted(value);
  return false;
}

// ---- lines ----------------------------------------------------------------

using LineParser = bool (*)(std::string_view rest, PortSetting& s, std::string& error);

// For the lines matched whole, where nothing is left after the prefix; it gives them the same
// parser signature as the others in kLines.
bool NoArgument(std::string_view rest, PortSetting&, std::string& error) {
  if (rest.empty()) return true;
  error = "unexpected " + Quoted(rest) + " after the line";
  return false;
}

bool FdArgument(std::string_view rest, PortSetting& s, std::string& error) {
  unsigned long n = 0;
  // The upper bound keeps the number well inside int for the cast below.
  if (!ParseNumber(rest, 10, n) || n > 1000000) {
    error = "fd: needs a descriptor number, not " + Quoted(rest);
    return false;
  }
  s.fd = static_cast<int>(n);
  return true;
}

// Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:23" gives host "::1"
// and port 23. An empty host, as in ":2323", is accepted and stands for loopback. Port 0 passes
// here because server=on may still follow among the options; Check decides on it later.
bool HostPortArgument(std::string_view rest, PortSetting& s, std::string& error) {
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) {
    error = "needs HOST:PORT, not " + Quoted(rest);
    return false;
  }
  std::string_view host = rest.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long port = 0;
  if (!ParseNumber(rest.substr(colon + 1), 10, port) || port > 65535) {
    error = "port " + Quoted(rest.substr(colon + 1)) + " is not 0 to 65535";
    return false;
  }
  s.host = std::string(host);
  s.port = static_cast<uint16_t>(port);
  return true;
}

bool PathArgument(std::string_view rest, PortSetting& s, std::string& error) {
  if (rest.empty()) {
    error = "unix: needs a socket path";
    return false;
  }
  s.path = std::string(rest);
  return true;
}

// One kind of line. With exact set, "pty" matches but "ptyx" does not; otherwise the prefix ends
// in a colon and parse gets what comes after it.
struct LineEntry {
  std::string_view prefix;
  LineKind kind;
  bool exact;  // the whole line is the prefix
  LineParser parse;
};

constexpr LineEntry kLines[] = {
    {"null", LineKind::kNull, true, NoArgument},       {"stdio", LineKind::kStdio, true, NoArgument},
    {"pty", LineKind::kPty, true, NoArgument},         {"fd:", LineKind::kFd, false, FdArgument},
    {"tcp:", LineKind::kTcp, false, HostPortArgument}, {"telnet:", LineKind::kTelnet, false, HostPortArgument},
    {"unix:", LineKind::kUnix, false, PathArgument},
};

// Picks the parser by the first matching entry. Text that matches no entry but starts with a slash
// is taken as a device path, without looking whether the device exists; that is left to whoever
// opens it.
bool ParseLine(std::string_view text, PortSetting& s, std::string& error) {
  for (const LineEntry& e : kLines) {
    if (e.exact ? text == e.prefix : text.substr(0, e.prefix.size()) == e.prefix) {
      s.kind = e.kind;
      return e.parse(text.substr(e.prefix.size()), s, error);
    }
  }
  if (!text.empty() && text.front() == '/') {
    s.kind = LineKind::kDevice;
    s.path = std::string(text);
    return true;
  }
  error = "unknown line " + Quoted(text) +
          " (null, stdio, fd:N, tcp:HOST:PORT, telnet:HOST:PORT, unix:PATH, pty or a device path)";
  return false;
}

// ---- options --------------------------------------------------------------

using OptionParser = bool (*)(std::string_view value, PortSetting& s, std::string& error);

// Base 0 lets the address be written in hex with 0x, or in decimal.
bool BaseOption(std::string_view v, PortSetting& s, std::string& error) {
  unsigned long base = 0;
  if (!ParseNumber(v, 0, base) || base < kLowestBase || base > kHighestBase) {
    error = "base " + Quoted(v) + " is not an I/O address from 0x100 to 0xFFF8";
    return false;
  }
  s.base = static_cast<uint16_t>(base);
  return true;
}

bool IrqOption(std::string_view v, PortSetting& s, std::string& error) {
  unsigned long irq = 0;
  // 0, 1 and 2 are the timer, the keyboard and the cascade.
  if (!ParseNumber(v, 10, irq) || irq < 3 || irq > 15) {
    error = "irq " + Quoted(v) + " is not 3 to 15";
    return false;
  }
  s.irq = static_cast<int>(irq);
  return true;
}

bool UartOption(std::string_view v, PortSetting& s, std::string& error) {
  struct Name {
    std::string_view name;
    Model model;
  };
  static constexpr Name kNames[] = {
      {"8250b", Model::k8250B}, {"16450", Model::k16450}, {"16550", Model::k16550}, {"16550a", Model::k16550A}};
  // Compared in small letters, so "16550A" and "16550a" both work; the names in kNames must
  // therefore stay in small letters. The error quotes the text as it was typed.
  std::string lower(v);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Name& n : kNames) {
    if (lower == n.name) {
      s.model = n.model;
      return true;
    }
  }
  error = "uart " + Quoted(v) + " is not 8250b, 16450, 16550 or 16550a";
  return false;
}

bool BaudOption(std::string_view v, PortSetting& s, std::string& error) {
  unsigned long baud = 0;
  if (!ParseNumber(v, 10, baud) || baud < kMinBaud || baud > kMaxBaud) {
    error = "baud " + Quoted(v) + " is not 50 to 115200";
    return false;
  }
  // The division rounds down: 9600 gives 12, 50 gives 2304, and 100000 gives 1, which is really
  // 115200. The minimum rate keeps the result within 16 bits, and the maximum keeps it from
  // becoming 0.
  s.divisor = static_cast<uint16_t>(kMaxBaud / baud);
  return true;
}

bool CharsetOption(std::string_view v, PortSetting& s, std::string& error) {
  static constexpr Charset kAll[] = {Charset::kCp437, Charset::kUtf8, Charset::kAuto};
  std::string lower(v);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (Charset c : kAll) {
    // Uses the names CharsetName returns, so those must stay in small letters to match the lowered
    // text.
    if (lower == CharsetName(c)) {
      s.charset = c;
      return true;
    }
  }
  error = "charset " + Quoted(v) + " is not utf8, cp437 or auto";
  return false;
}

bool PaceOption(std::string_view v, PortSetting& s, std::string& error) { return ParseOnOff("pace", v, s.pace, error); }
bool ServerOption(std::string_view v, PortSetting& s, std::string& error) {
  return ParseOnOff("server", v, s.server, error);
}
bool TelnetOption(std::string_view v, PortSetting& s, std::string& error) {
  // Assigned for each value, so that a later telnet=on or telnet=off also takes back an earlier
  // telnet=agreed.
  s.telnetAgreed = v == "agreed";
  if (s.telnetAgreed) return s.telnet = true, true;
  if (ParseOnOff("telnet", v, s.telnet, error)) return true;
  // Replaces the message from ParseOnOff, which knows nothing of the third word.
  error = "telnet must be on, off or agreed, not " + Quoted(v);
  return false;
}
bool RloginOption(std::string_view v, PortSetting& s, std::string& error) {
  return ParseOnOff("rlogin", v, s.rlogin, error);
}

// A name of a few small letters ("ssh").
bool ViaOption(std::string_view v, PortSetting& s, std::string& error) {
  // Capitals, digits and punctuation are refused, so "ssh" passes and "SSH2" does not.
  const bool ok = !v.empty() && v.size() <= 16 && v.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == v.npos;
  if (!ok) {
    error = "via " + Quoted(v) + " is not a name of 1 to 16 small letters";
    return false;
  }
  s.via = std::string(v);
  return true;
}

// An address and port as a line names its caller: "192.0.2.7:50312",
// "[2001:db8::7]:50312".
bool PeerOption(std::string_view v, PortSetting& s, std::string& error) {
  // Checks only length and alphabet, not the form of the address; the text is kept as given.
  const bool ok = !v.empty() && v.size() <= 64 && v.find_first_not_of("0123456789abcdefABCDEF.:[]") == v.npos;
  if (!ok) {
    error = "peer " + Quoted(v) + " is not an address and port";
    return false;
  }
  s.peer = std::string(v);
  return true;
}

struct OptionEntry {
  std::string_view name;
  OptionParser parse;
};

constexpr OptionEntry kOptions[] = {
    {"base", BaseOption},     {"irq", IrqOption},       {"uart", UartOption},     {"baud", BaudOption},
    {"pace", PaceOption},     {"server", ServerOption}, {"telnet", TelnetOption}, {"charset", CharsetOption},
    {"rlogin", RloginOption}, {"via", ViaOption},       {"peer", PeerOption},
};

// Splits at the first equals sign; without one, name is the whole text. The name is looked up
// before the value is missed, so "irq" is told it needs a value while "foo" is an unknown option.
// An empty part, as after a trailing comma, is an unknown option too.
bool ParseOption(std::string_view text, PortSetting& s, std::string& error) {
  const size_t eq = text.find('=');
  const std::string_view name = text.substr(0, eq);
  for (const OptionEntry& o : kOptions) {
    if (name != o.name) continue;
    if (eq == std::string_view::npos) {
      error = "option " + Quoted(name) + " needs a value (" + std::string(name) + "=...)";
      return false;
    }
    return o.parse(text.substr(eq + 1), s, error);
  }
  error = "unknown option " + Quoted(name);
  return false;
}

// Holds the rules that join several fields. They can be tested only after the line and all options
// are read, since options come in any order.
bool Check(const PortSetting& s, std::string& error) {
  const bool socket = s.kind == LineKind::kTcp || s.kind == LineKind::kTelnet || s.kind == LineKind::kUnix;
  const bool descriptor = socket || s.kind == LineKind::kFd || s.kind == LineKind::kStdio;
  if (s.server && !socket) {
    error = "server=on needs a tcp:, telnet: or unix: line";
    return false;
  }
  if (s.telnet && !descriptor) {
    error = "telnet=on needs a socket or descriptor line";
    return false;
  }
  if (s.rlogin && (!descriptor || s.telnet)) {
    error = "rlogin=on needs a socket or descriptor line without telnet";
    return false;
  }
  if (s.telnetAgreed && s.kind != LineKind::kFd && s.kind != LineKind::kStdio) {
    error = "telnet=agreed is for a line handed over (fd:N or stdio)";
    return false;
  }
  if ((s.kind == LineKind::kTcp || s.kind == LineKind::kTelnet) && !s.server && s.port == 0) {
    error = "port 0 is only for a listening line (server=on)";
    return false;
  }
  return true;
}

}  // namespace

// The mask keeps the index inside the table for any number: 1 to 8 map to entries 0 to 7, and 9
// wraps to the entry of COM1.
uint16_t DefaultBase(int com) { return kBases[(com - 1) & 7]; }
int DefaultIrq(int com) { return kIrqs[(com - 1) & 7]; }

const char* ModelName(Model model) {
  switch (model) {
    case Model::k8250B: return "8250B";
    case Model::k16450: return "16450";
    case Model::k16550: return "16550";
    case Model::k16550A: return "16550A";
  }
  return "?";
}

// These names are also what the charset option accepts, so a change here changes the setting's
// syntax.
const char* CharsetName(Charset charset) {
  switch (charset) {
    case Charset::kCp437: return "cp437";
    case Charset::kUtf8: return "utf8";
    case Charset::kAuto: return "auto";
  }
  return "?";
}

// Fills a local setting from the defaults of the port, then the line, then the options from left
// to right, so of two irq= options the last one counts. The caller's out is written only when
// everything has passed, and keeps its old content on failure.
bool ParsePortSetting(int com, std::string_view text, PortSetting& out, std::string& error) {
  PortSetting s;
  s.com = com;
  s.base = DefaultBase(com);
  s.irq = DefaultIrq(com);
  std::vector<std::string_view> parts;
  // Cuts at every comma, so "tcp:host:23,server=on" gives two parts, and a path cannot contain a
  // comma. Empty text still gives one empty part, which makes parts[0] valid below.
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (!ParseLine(parts[0], s, error)) return false;
  for (size_t i = 1; i < parts.size(); ++i)
    if (!ParseOption(parts[i], s, error)) return false;
  // Done after the options, so a telnet: line speaks telnet whatever telnet= said, and before
  // Check, so that rlogin=on with a telnet: line is refused.
  if (s.kind == LineKind::kTelnet) s.telnet = true;
  if (!Check(s, error)) return false;
  out = s;
  return true;
}

}  // namespace pc::uart
