// Internals of program termination shared by the files of platform/dos.
#pragma once

#include <cstdint>
#include <string>

namespace pc::dos {

// The run-time error report for code at a code location (three decimal
// digits, segment:offset in hexadecimal, CR LF).
std::string RunErrorText(int code, uint32_t location);

// The run-time error stop on behalf of the code at caller.
[[noreturn]] void RunErrorAt(int code, const void* caller);

}  // namespace pc::dos
