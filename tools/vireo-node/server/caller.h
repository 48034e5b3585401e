// What the door server knows of a caller once their line's handshake is
// over: the line they came by, who they are, their terminal. The node's
// door record and the session log are made from it.
#pragma once

#include <string>
#include <string_view>

namespace vnode::server {

enum class LineKind { kTelnet, kRlogin, kSsh };
// "telnet", "rlogin", "ssh": as the log, the session log and the hub's
// tiles name the line.
std::string_view LineName(LineKind kind);

// The character set a telnet caller's client agreed to (CHARSET, RFC 2066);
// kUnknown when it was not asked or did not say, and the door asks the
// terminal itself.
enum class AgreedCharset { kUnknown, kUtf8, kCp437 };

struct Caller {
  LineKind kind = LineKind::kTelnet;
  std::string name;      // as the door record gets it: printable ASCII, at most kMaxNameLength
  std::string address;   // the far end without its port ("192.0.2.7", "2001:db8::7")
  std::string peer;      // with its port ("192.0.2.7:50312", "[2001:db8::7]:50312")
  std::string door;      // the program it runs, one of --door
  std::string terminal;  // the terminal's type as its client said, empty when it did not
  int columns = 0;       // the window's size, 0 when not told
  int rows = 0;
  long speed = 0;  // bits a second as the client said, 0 when it did not
  AgreedCharset charset = AgreedCharset::kUnknown;
  // Telnet: the client agreed to every option the door offers (binary both
  // ways, our echo, no go-ahead), so the door takes the session as it is.
  bool telnetAgreed = false;
};

// The longest name the door record holds.
constexpr size_t kMaxNameLength = 30;
// Whether a name a protocol gave (an RLogin or SSH user name) will do:
// 1 to kMaxNameLength printable ASCII characters, not all blanks.
bool AcceptableName(std::string_view name);

}  // namespace vnode::server
