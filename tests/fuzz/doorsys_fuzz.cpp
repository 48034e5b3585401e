// DOOR.SYS of any content, read as vireo-node doorsys reads it; checked as
// drop_file_checks.h says. The input is the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/drop_file_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lines 2, 4, 15 and 18 hold numbers: baud rate, node, security level,
  // seconds left (line 1's port number sits inside "COMn:").
  fuzz::CheckDropFile(std::string(reinterpret_cast<const char*>(data), size), false, {2, 4, 15, 18}, 52);
  return 0;
}
