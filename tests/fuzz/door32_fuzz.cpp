// DOOR32.SYS of any content, read as vireo-node door32 reads it; checked as
// drop_file_checks.h says. The input is the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/drop_file_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lines 1 to 3, 5 and 8 to 11 hold numbers: comm type, handle, baud rate,
  // user record, security level, minutes left, emulation, node.
  fuzz::CheckDropFile(std::string(reinterpret_cast<const char*>(data), size), true, {1, 2, 3, 5, 8, 9, 10, 11}, 11);
  return 0;
}
