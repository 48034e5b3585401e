// Decoding what a terminal device reads with PARMRK set.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/uart/chip.h"

namespace pc::uart {

// The kernel's marks with PARMRK: FF FF is a data byte FF, FF 00 00 a
// break, FF 00 x a character x received with a parity or framing error.
class MarkDecoder {
 public:
  enum class State { kData, kMark, kMarkNul };

  // One byte as read from the device; what it completes joins out.
  void Feed(uint8_t b, bool parityOn, std::vector<RxByte>& out);

 private:
  enum class Action { kNone, kEmit, kError, kBreak };
  struct Step {
    Action action;
    State next;
  };
  static const Step kTable[3][3];
  State state_ = State::kData;
};

}  // namespace pc::uart
