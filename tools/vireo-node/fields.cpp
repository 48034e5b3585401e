#include "tools/vireo-node/fields.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorkit/records.h"

namespace vnode {
namespace {

std::vector<Field> BuildTable() {
  using R = Record;
  using K = Kind;
  std::vector<Field> t = {
      {"door-dir", R::kConfig, kCfgDoorDirectory, K::kText, 120, "C:\\DOORS",
       "DOS directory of VRDOOR.<node>, without a trailing \\"},
      {"capture-dir", R::kConfig, kCfgCaptureDirectory, K::kText, 66, "C:\\CAPTURE",
       "DOS directory of the capture file VRCAP<node>.CAP"},
      {"irq", R::kConfig, kCfgPortIrq, K::kByte, 0, "0", "IRQ of the node's port, 0 = the default"},
      {"vector", R::kConfig, kCfgVectorText, K::kText, 3, "", "interrupt vector as a number text, empty = the default"},
      {"base", R::kConfig, kCfgBaseText, K::kText, 6, "",
       "UART base address as a number text ($2F8), empty = the default"},
      {"port", R::kConfig, kCfgPortNumber, K::kByte, 0, "1", "COM port 1 to 8"},
      {"bar-fg", R::kConfig, kCfgBarForeground, K::kColour, 0, "15", "status bar text colour 0-15"},
      {"bar-bg", R::kConfig, kCfgBarBackground, K::kBackground, 0, "1", "status bar background 0-7"},
      {"bar-paged-fg", R::kConfig, kCfgBarPagedForeground, K::kColour, 0, "14",
       "colour of the caller's name while paged 0-15"},
      {"colour-lock", R::kConfig, kCfgColourLock, K::kFlag, 0, "0", "1 = the local screen ignores colour sequences"},
      {"name", R::kDoorInfo, kDiCallerName, K::kText, 30, "Demo Caller", "the caller's name"},
      {"second-line", R::kDoorInfo, kDiCallerSecondLine, K::kText, 170, "Calling from the demo node",
       "second status line about the caller"},
      {"conference", R::kDoorInfo, kDiConferenceAccess, K::kText, 11, "ab", "conference access"},
      {"security", R::kDoorInfo, kDiSecurityLevel, K::kByte, 0, "10", "security level 0-255"},
      {"uploads", R::kDoorInfo, kDiUploadCount, K::kInt32, 0, "0", "upload count"},
      {"downloads", R::kDoorInfo, kDiDownloadCount, K::kInt32, 0, "0", "download count"},
      {"upload-amount", R::kDoorInfo, kDiUploadAmount, K::kDouble, 0, "0", "upload amount (kb)"},
      {"download-amount", R::kDoorInfo, kDiDownloadAmount, K::kDouble, 0, "0", "download amount (kb)"},
      {"time", R::kDoorInfo, kDiTimeAllowance, K::kInt32, 0, "3600", "time allowance in seconds, 0 to 2147483647"},
      {"chat-flag", R::kDoorInfo, kDiChatFlag, K::kFlag, 0, "0", "set when the sysop chatted"},
      {"carrier-lost", R::kDoorInfo, kDiCarrierLostFlag, K::kFlag, 0, "0", "set when the caller dropped carrier"},
      {"s-flag", R::kDoorInfo, kDiSFlag, K::kFlag, 0, "0", "the S flag"},
      {"c-flag", R::kDoorInfo, kDiCFlag, K::kFlag, 0, "0", "the C flag: no paging password asked"},
      {"status-bar", R::kDoorInfo, kDiStatusBarFlag, K::kFlag, 0, "1", "show the two-line status bar"},
      {"capture", R::kDoorInfo, kDiCaptureFlag, K::kFlag, 0, "0", "copy the session to the capture file"},
      {"f-flag", R::kDoorInfo, kDiFFlag, K::kFlag, 0, "0", "the F flag"},
      {"paged", R::kDoorInfo, kDiPagedFlag, K::kFlag, 0, "0", "set when the caller paged"},
      {"graphics", R::kDoorInfo, kDiGraphics, K::kText, 3, "ANS", "ANS (ANSI caller) or ASC (plain text)"},
      {"local", R::kDoorInfo, kDiLocalFlag, K::kFlag, 0, "1", "1 = local session, no serial port"},
      {"baud", R::kDoorInfo, kDiBaudRate, K::kInt32, 0, "38400", "line speed, 0 = leave the UART's rate"},
  };
  static char names[20][12];
  static char helps[20][48];
  for (int k = 1; k <= 20; ++k) {
    std::snprintf(names[k - 1], sizeof names[0], "macro%d", k);
    std::snprintf(helps[k - 1], sizeof helps[0], "text sent by %s-F%d (colour codes allowed)",
                  k <= 10 ? "Shift" : "Ctrl", k <= 10 ? k : k - 10);
    const char* def = k == 1 ? "@X0EHello from the sysop, one moment please!@X07" : "";
    t.push_back({names[k - 1], R::kConfig, kCfgMacros + 66 * (k - 1), K::kText, 65, def, helps[k - 1]});
  }
  return t;
}

bool ParseLong(const std::string& s, long long& v) {
  // strtoll would turn an empty text into 0 without an error. The end test below refuses trailing
  // characters, as in "12x".
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  v = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

// Stores the low byte first whatever the host's byte order: 3600 (0x0E10) becomes 10 0E 00 00.
// Shifting the unsigned copy makes negative values come out as two's complement.
void PutInt32(std::vector<uint8_t>& r, int off, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) r[off + i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetInt32(const std::vector<uint8_t>& r, int off) {
  uint32_t u = 0;
  // The byte is widened before the shift; as a plain int, a top byte of 0x80 or more shifted by 24
  // would not fit.
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(r[off + i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// Quotes and backslashes are escaped too, so a stored backslash followed by x1B cannot be mistaken
// for an escape byte.
std::string Quote(const uint8_t* p, size_t n) {
  std::string out = "\"";
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

// The table is built once and not changed afterwards, so pointers from FindField stay valid while
// the program runs.
const std::vector<Field>& AllFields() {
  static const std::vector<Field> kTable = BuildTable();
  return kTable;
}

const Field* FindField(const std::string& name) {
  for (const Field& f : AllFields())
    if (name == f.name) return &f;
  return nullptr;
}

std::optional<std::string> SetField(const Field& f, std::vector<uint8_t>& r, const std::string& value) {
  long long v = 0;
  switch (f.kind) {
    case Kind::kText:
      if (value.size() > static_cast<size_t>(f.capacity))
        return "is " + std::to_string(value.size()) + " characters long; at most " + std::to_string(f.capacity) +
               " fit";
      if (std::string(f.name) == "graphics" && value != "ANS" && value != "ASC") return "must be ANS or ASC";
      r[f.offset] = static_cast<uint8_t>(value.size());
      std::memcpy(&r[f.offset + 1], value.data(), value.size());
      return std::nullopt;
    case Kind::kFlag:
      if (value != "0" && value != "1") return "must be 0 or 1";
      r[f.offset] = value == "1" ? 1 : 0;
      return std::nullopt;
    case Kind::kByte:
    case Kind::kColour:
    case Kind::kBackground: {
      long long hi = f.kind == Kind::kColour ? 15 : f.kind == Kind::kBackground ? 7 : 255;
      long long lo = 0;
      if (std::string(f.name) == "port") lo = 1, hi = 8;
      if (std::string(f.name) == "irq") hi = 15;
      if (!ParseLong(value, v) || v < lo || v > hi)
        return "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
      r[f.offset] = static_cast<uint8_t>(v);
      return std::nullopt;
    }
    case Kind::kInt32:
      if (!ParseLong(value, v) || v < INT32_MIN || v > INT32_MAX) return "must be a whole 32-bit number";
      if (std::string(f.name) == "baud" && v != 0 && (v < 110 || v > 115200))
        return "must be 0 or a rate from 110 to 115200";
      if ((std::string(f.name) == "uploads" || std::string(f.name) == "downloads") && v < 0)
        return "must not be negative";
      // The door stores what is left at its exit, below 0 after a time-out;
      // an allowance to start with is none (0) or more.
      if (std::string(f.name) == "time" && v < 0)
        return "must be a whole number of seconds from 0 to " + std::to_string(INT32_MAX);
      PutInt32(r, f.offset, static_cast<int32_t>(v));
      return std::nullopt;
    case Kind::kDouble: {
      char* end = nullptr;
      errno = 0;
      double d = std::strtod(value.c_str(), &end);
      if (value.empty() || errno != 0 || *end != '\0' || !std::isfinite(d) || d < 0)
        return "must be a number of 0 or more";
      std::memcpy(&r[f.offset], &d, 8);
      return std::nullopt;
    }
  }
  return "cannot be set";
}

std::string FormatField(const Field& f, const std::vector<uint8_t>& r) {
  switch (f.kind) {
    case Kind::kText: {
      size_t len = r[f.offset];
      size_t room = static_cast<size_t>(f.capacity);
      if (len > room) len = room;
      if (f.offset + 1 + len > r.size()) len = r.size() - f.offset - 1;
      return Quote(&r[f.offset + 1], len);
    }
    case Kind::kFlag:
      return r[f.offset] ? (r[f.offset] == 1 ? "1" : "1 (byte " + std::to_string(r[f.offset]) + ")") : "0";
    case Kind::kByte:
    case Kind::kColour:
    case Kind::kBackground: return std::to_string(r[f.offset]);
    case Kind::kInt32: return std::to_string(GetInt32(r, f.offset));
    case Kind::kDouble: {
      double d;
      std::memcpy(&d, &r[f.offset], 8);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.6g", d);
      return buf;
    }
  }
  return "?";
}

}  // namespace vnode
