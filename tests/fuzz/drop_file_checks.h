// What the drop-file targets check of a DOOR32.SYS or DOOR.SYS of any
// content, read the way vireo-node door32 and doorsys read it.
//
// A refused file: the reason names the line at fault (or the line count),
// and carries no byte that would drive the sysop's terminal (C0, DEL, C1),
// whatever the file held. A file that is read: every value lies in its range, every
// number the reader took was a number on its line (blanks, a sign and
// digits, nothing else), the names are trimmed, and the node it describes
// is one vireo-node can make: every setting it gives is accepted by the
// record's fields, so a drop file that is read never fails later with a
// message about an option nobody gave.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/vireo-node/dropfile.h"
#include "tools/vireo-node/fields.h"

namespace fuzz {

#define DROP_CHECK(cond, detail)                                                              \
  do {                                                                                        \
    if (!(cond)) {                                                                            \
      std::fprintf(stderr, "%s:%d: expectation failed: %s (%s)\n", __FILE__, __LINE__, #cond, \
                   std::string(detail).c_str());                                              \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Blanks, an optional sign, one digit or more, blanks.
inline bool PlainNumber(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digits) return false;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i == s.size();
}

inline bool Trimmed(const std::string& s) { return s.empty() || (!IsBlank(s.front()) && !IsBlank(s.back())); }

// numberLines: the 1-based lines the reader takes as numbers.
inline void CheckDropFile(const std::string& text, bool door32, const std::vector<int>& numberLines, size_t lineCount) {
  vnode::DropInfo d;
  std::string error;
  const bool read = door32 ? vnode::ParseDoor32(text, d, error) : vnode::ParseDoorSys(text, d, error);
  if (!read) {
    DROP_CHECK(!error.empty(), "no reason given");
    for (unsigned char c : error) DROP_CHECK(c >= 32 && c != 127 && !(c >= 0x80 && c < 0xA0), error);
    const std::string count = std::string(door32 ? "DOOR32.SYS" : "DOOR.SYS") + " has ";
    if (error.rfind(count, 0) != 0) {
      DROP_CHECK(error.rfind("line ", 0) == 0, error);
      const long line = std::strtol(error.c_str() + 5, nullptr, 10);
      DROP_CHECK(line >= 1 && static_cast<size_t>(line) <= lineCount, error);
    }
    return;
  }
  const std::vector<std::string> lines = vnode::SplitLines(text);
  DROP_CHECK(lines.size() >= lineCount, "read with too few lines");
  for (int n : numberLines) DROP_CHECK(PlainNumber(lines[static_cast<size_t>(n - 1)]), "line " + std::to_string(n));
  DROP_CHECK(d.node >= 1 && d.node <= 255, std::to_string(d.node));
  DROP_CHECK(d.security >= 0 && d.security <= 255, std::to_string(d.security));
  DROP_CHECK(
      d.comm == vnode::CommType::kLocal || d.comm == vnode::CommType::kSerial || d.comm == vnode::CommType::kTelnet,
      "comm type");
  DROP_CHECK(!d.realName.empty() || !d.alias.empty(), "no name");
  DROP_CHECK(Trimmed(d.realName) && Trimmed(d.alias), d.realName + " / " + d.alias);

  for (int com = 1; com <= 8; com += 7) {
    const std::vector<std::string> settings = vnode::NodeSettingsOf(d, com);
    DROP_CHECK(settings.size() % 2 == 0, "settings in pairs");
    for (size_t i = 0; i < settings.size(); i += 2) {
      const std::string& option = settings[i];
      const std::string& value = settings[i + 1];
      DROP_CHECK(option.rfind("--", 0) == 0, option);
      if (option == "--node") continue;  // range checked above, as InitNode checks it
      const vnode::Field* field = vnode::FindField(option.substr(2));
      DROP_CHECK(field != nullptr, option);
      std::vector<uint8_t> record(10000, 0);
      std::optional<std::string> refused = vnode::SetField(*field, record, value);
      DROP_CHECK(!refused, option + " " + value + " " + refused.value_or(""));
    }
  }
}

}  // namespace fuzz
