/*
 * Tells which --charset values are accepted and builds the line setting's suffix, where an
 * explicit choice wins over the caller's terminal.
 */
#include "tools/vireo-node/charset_option.h"

namespace vnode {

bool ValidCharset(const std::string& value) { return value == "utf8" || value == "cp437" || value == "auto"; }

std::string CharsetSuffix(const std::string& asked, bool telnetCaller, bool ansi) {
  if (!asked.empty()) return ",charset=" + asked;
  if (telnetCaller && ansi) return ",charset=auto";
  return "";
}

}  // namespace vnode
