/*
 * Turns the text of a DOOR32.SYS or DOOR.SYS into a DropInfo, and a DropInfo into node settings.
 * Each parser splits the text, checks the line count before it indexes any line, then checks
 * fields from top to bottom and stops at the first bad one with an error naming its line. Fields
 * read before that stay set in the DropInfo, so it is of use only after a parser returns true.
 * NodeSettingsOf then works from the DropInfo alone, whichever format it came from.
 */
#include "tools/vireo-node/dropfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace vnode {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Digits with an optional sign between blanks, and nothing else: strtol
// alone would also skip other white space before them and stop at a NUL,
// so that "5" followed by a NUL and anything would read as 5.
bool Number(const std::string& s, long lo, long hi, long& v) {
  const std::string t = Trim(s);
  // Index of the first digit: 1 after a sign, else 0. An empty string or a lone sign has nothing
  // from there on and is refused.
  const size_t digits = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (digits == t.size() || t.find_first_not_of("0123456789", digits) != std::string::npos) return false;
  errno = 0;
  v = std::strtol(t.c_str(), nullptr, 10);
  // A number too long for a long sets ERANGE, which is why errno is cleared first. `v` may have
  // been overwritten even when the result is false.
  return errno == 0 && v >= lo && v <= hi;
}

// What the door's port can be set to; 0 leaves the line's rate as it is.
constexpr const char* kBaudRates = " is not 0 or a rate from 110 to 115200";
// The gap between 0 and 110 is refused: 0 and 300 pass, 50 does not.
bool BaudRate(const std::string& s, long& v) { return Number(s, 0, 115200, v) && (v == 0 || v >= 110); }

// A file has exactly `want` lines; empty lines after them are tolerated.
bool CheckCount(const std::vector<std::string>& lines, size_t want, const char* what, std::string& error) {
  // With 11 wanted, 13 lines whose last two are blank count as 11. A blank line within the wanted
  // count is kept, so line numbers do not shift.
  size_t n = lines.size();
  while (n > want && Trim(lines[n - 1]).empty()) --n;
  if (n != want) {
    error = std::string(what) + " has " + std::to_string(n) + " lines; it must have " + std::to_string(want);
    return false;
  }
  return true;
}

// A line of the file as a message shows it: quoted, with every byte that
// would drive the sysop's terminal (C0, DEL, C1) written as \xNN.
std::string Quoted(const std::string& line) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up compare as 128 to 255 and not as negative numbers.
  for (unsigned char c : line) {
    if (c < 32 || c == 127 || (c >= 0x80 && c < 0xA0)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string At(int line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

}  // namespace

// CR, LF and CR LF each end one line. A newline at the very end adds no empty line, and a last
// line without one is still kept.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == 26) {
      break;  // Ctrl-Z ends a DOS text file
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

bool ParseDoor32(const std::string& text, DropInfo& d, std::string& error) {
  auto l = SplitLines(text);
  if (!CheckCount(l, 11, "DOOR32.SYS", error)) return false;
  long v;
  if (!Number(l[0], 0, 2, v))
    return error = At(1, "unknown comm type " + Quoted(l[0]) + " (0 local, 1 serial, 2 telnet)"), false;
  // The range check above admits just the three values CommType has.
  d.comm = static_cast<CommType>(v);
  if (!Number(l[1], 0, INT_MAX, v)) return error = At(2, "the comm handle " + Quoted(l[1]) + " is not a number"), false;
  d.handle = static_cast<int>(v);
  if (!BaudRate(l[2], v)) return error = At(3, "the baud rate " + Quoted(l[2]) + kBaudRates), false;
  d.baud = v;
  if (!Number(l[4], 0, LONG_MAX, v))
    return error = At(5, "the user record number " + Quoted(l[4]) + " is not a number"), false;
  d.realName = Trim(l[5]);
  d.alias = Trim(l[6]);
  if (d.realName.empty() && d.alias.empty()) return error = At(6, "no user name (lines 6 and 7 are empty)"), false;
  if (!Number(l[7], 0, 255, v))
    return error = At(8, "the security level " + Quoted(l[7]) + " is not a number from 0 to 255"), false;
  d.security = static_cast<int>(v);
  // The limit keeps the seconds within 32 bits: 35791394 * 60 is 2147483640.
  if (!Number(l[8], -35791394, 35791394, v))
    return error = At(9, "the time left " + Quoted(l[8]) + " is not a number of minutes"), false;
  d.secondsLeft = v * 60;
  if (!Number(l[9], 0, 4, v))
    return error = At(10, "unknown emulation " + Quoted(l[9]) + " (0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 MAX)"), false;
  // Every emulation other than plain ASCII counts as ANSI here.
  d.ansi = v != 0;
  if (!Number(l[10], 1, 255, v))
    return error = At(11, "the node number " + Quoted(l[10]) + " is not a number from 1 to 255"), false;
  d.node = static_cast<int>(v);
  return true;
}

// Leaves `handle` at its default, as this format gives a COM port instead of a descriptor.
bool ParseDoorSys(const std::string& text, DropInfo& d, std::string& error) {
  auto l = SplitLines(text);
  if (!CheckCount(l, 52, "DOOR.SYS", error)) return false;
  std::string com = Trim(l[0]);
  long v;
  // The digits lie between the three letters and the colon: "COM1:" has size 5, so substr(3, 1)
  // gives "1". "COM:" passes the size test but leaves an empty string, which Number refuses. Mixed
  // case such as "Com1:" is refused.
  if (com.size() < 4 || (com.compare(0, 3, "COM") != 0 && com.compare(0, 3, "com") != 0) || com.back() != ':' ||
      !Number(com.substr(3, com.size() - 4), 0, 8, v))
    return error = At(1, "the port " + Quoted(l[0]) + " is not COM0: to COM8:"), false;
  d.comPort = static_cast<int>(v);
  d.comm = v == 0 ? CommType::kLocal : CommType::kSerial;
  if (!BaudRate(l[1], v)) return error = At(2, "the baud rate " + Quoted(l[1]) + kBaudRates), false;
  d.baud = v;
  if (!Number(l[3], 1, 255, v))
    return error = At(4, "the node number " + Quoted(l[3]) + " is not a number from 1 to 255"), false;
  d.node = static_cast<int>(v);
  d.realName = Trim(l[9]);
  d.alias = Trim(l[35]);
  if (d.realName.empty() && d.alias.empty()) return error = At(10, "no user name (lines 10 and 36 are empty)"), false;
  if (!Number(l[14], 0, 255, v))
    return error = At(15, "the security level " + Quoted(l[14]) + " is not a number from 0 to 255"), false;
  d.security = static_cast<int>(v);
  if (!Number(l[17], -2147483647L, 2147483647L, v))
    return error = At(18, "the seconds left " + Quoted(l[17]) + " is not a number"), false;
  d.secondsLeft = v;
  // Compared exactly after trimming, so lower case "gr" is refused.
  std::string g = Trim(l[19]);
  if (g == "GR") d.ansi = true;
  else if (g == "NG" || g == "7E") d.ansi = false;
  else return error = At(20, "unknown graphics mode " + Quoted(l[19]) + " (GR, NG or 7E)"), false;
  return true;
}

std::vector<std::string> NodeSettingsOf(const DropInfo& d, int com) {
  // The alias is the name the node shows, with the real name standing in when there is none. The
  // cut at 30 counts bytes, as does the one at 170 for the second line.
  std::string name = d.alias.empty() ? d.realName : d.alias;
  if (name.size() > 30) name.resize(30);
  return {"--node",        std::to_string(d.node),
          "--name",        name,
          "--second-line", d.realName.size() > 170 ? d.realName.substr(0, 170) : d.realName,
          "--security",    std::to_string(d.security),
          "--time",        std::to_string(std::max(d.secondsLeft, 0L)),
          "--graphics",    d.ansi ? "ANS" : "ASC",
          "--local",       d.comm == CommType::kLocal ? "1" : "0",
          "--port",        std::to_string(com),
          "--baud",        std::to_string(d.baud)};
}

}  // namespace vnode
