// One 8259A programmable interrupt controller as the PC wires it: edge
// triggered, fixed priority (input 0 highest), non-specific and specific
// end of interrupt, IRR/ISR readable through OCW3, the ICW1-ICW4 start-up
// sequence accepted. The caller serialises access; the controller itself
// has no lock and never calls out.
#pragma once

#include <bit>
#include <cstdint>

#include "platform/invariant/invariant.h"

namespace pc::machine {

class Pic8259 {
 public:
  explicit Pic8259(uint8_t vectorBase = 0x08, uint8_t mask = 0xFF) { PowerOn(vectorBase, mask); }

  void PowerOn(uint8_t vectorBase, uint8_t mask);

  // Register access: a0 is address line 0 (0 = command port, 1 = data port).
  uint8_t Read(int a0) const;
  void Write(int a0, uint8_t value);

  // An input line's level. A rising edge sets the request bit, which stays
  // until the CPU acknowledges it.
  void SetInput(int line, bool high);

  // The cascade: the second controller's INT output, seen as a level on
  // one input of the first.
  void SetCascadeLine(int line) { cascadeLine_ = line; }
  void SetCascadeRequest(bool active) { cascadeActive_ = active; }

  // The input the controller would present to the CPU now, or -1: the
  // highest-priority unmasked request above everything in service.
  int Pending() const {
    const uint8_t wanted = Requests() & static_cast<uint8_t>(~imr_);
    if (!wanted) return -1;
    const int candidate = std::countr_zero(wanted);
    // Anything in service at the candidate's priority or above holds it.
    if (isr_ & ((2u << candidate) - 1)) return -1;
    return candidate;
  }
  // The CPU's acknowledge cycle: the request moves to in-service. It takes
  // the request the controller presents, never a masked one, one at or
  // below a level in service, or one not raised (inline, so that the check
  // reuses the caller's Pending()).
  void Acknowledge(int line) {
    VIREO_INVARIANT(line == Pending());
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    irr_ &= static_cast<uint8_t>(~bit);
    isr_ |= bit;
  }
  uint8_t VectorFor(int line) const { return static_cast<uint8_t>(vectorBase_ + line); }

  uint8_t Mask() const { return imr_; }
  uint8_t InService() const { return isr_; }
  uint8_t Requests() const {
    if (cascadeLine_ >= 0 && cascadeActive_) return static_cast<uint8_t>(irr_ | 1u << cascadeLine_);
    return irr_;
  }

 private:
  enum class InitState { kReady, kWantIcw2, kWantIcw3, kWantIcw4 };

  void Command(uint8_t value);
  void Data(uint8_t value);
  void EndOfInterrupt(int line);  // -1: the highest in service

  uint8_t imr_ = 0xFF;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t levels_ = 0;  // input levels, for edge detection
  uint8_t vectorBase_ = 0x08;
  bool readIsr_ = false;
  bool expectIcw4_ = false;
  bool single_ = false;
  InitState init_ = InitState::kReady;
  int cascadeLine_ = -1;
  bool cascadeActive_ = false;
};

}  // namespace pc::machine
