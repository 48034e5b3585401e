// The character set of the caller's line, as vireo-node hands the line to
// the door: what --charset asks for, or what suits the caller.
#pragma once

#include <string>

namespace vnode {

// utf8, cp437 or auto.
bool ValidCharset(const std::string& value);
// What follows the line setting: ",charset=" and what --charset asked for;
// without --charset, auto for a telnet caller with an ANSI terminal (the
// probe is itself ANSI, and would show on a plain terminal as text);
// otherwise nothing, the door's code page 437 as it is.
std::string CharsetSuffix(const std::string& asked, bool telnetCaller, bool ansi);

}  // namespace vnode
