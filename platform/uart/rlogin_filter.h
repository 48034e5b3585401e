// What an RLogin client sends besides the caller's typing, once the server
// has asked for its window size (RFC 1282): at every change of its window
// the escape 0xFF 0xFF 's' 's' and eight bytes of rows, columns and pixel
// sizes. The door's screen is its own size, so the escapes are taken out;
// every other byte passes, in order, a lone 0xFF too (held only until the
// byte after it shows it is not an escape).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/uart/chip.h"

namespace pc::uart {

class RloginFilter {
 public:
  void Feed(const uint8_t* in, size_t n, std::vector<RxByte>& out);

 private:
  // How much of an escape has come: 0 none, 1 and 2 its 0xFFs, 3 its first
  // 's', then 4 + the size bytes read.
  int matched_ = 0;
};

}  // namespace pc::uart
