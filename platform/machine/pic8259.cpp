#include "platform/machine/pic8259.h"

#include <bit>

namespace pc::machine {
namespace {

// Command port values: ICW1 has bit 4 set; otherwise bit 3 tells OCW3 from OCW2.
constexpr uint8_t kIcw1 = 0x10;
constexpr uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr uint8_t kIcw1Single = 0x02;
constexpr uint8_t kOcw3 = 0x08;
constexpr uint8_t kOcw3ReadRegister = 0x02;
constexpr uint8_t kOcw3ReadIsr = 0x01;

// OCW2 commands (bits 7-5).
constexpr uint8_t kNonSpecificEoi = 1;
constexpr uint8_t kSpecificEoi = 3;
constexpr uint8_t kRotateNonSpecificEoi = 5;
constexpr uint8_t kRotateSpecificEoi = 7;

int LowestBit(uint8_t bits) { return bits ? std::countr_zero(bits) : -1; }

}  // namespace

void Pic8259::PowerOn(uint8_t vectorBase, uint8_t mask) {
  imr_ = mask;
  irr_ = 0;
  isr_ = 0;
  vectorBase_ = vectorBase & 0xF8;
  readIsr_ = false;
  init_ = InitState::kReady;
  // levels_ is the wiring and survives a reset: a line still high makes no
  // new edge.
}

void Pic8259::SetInput(int line, bool high) {
  const uint8_t bit = static_cast<uint8_t>(1u << line);
  const bool was = (levels_ & bit) != 0;
  if (high) levels_ |= bit;
  else levels_ &= static_cast<uint8_t>(~bit);
  if (high && !was) irr_ |= bit;
}

uint8_t Pic8259::Read(int a0) const {
  if (a0) return imr_;
  return readIsr_ ? isr_ : Requests();
}

void Pic8259::Write(int a0, uint8_t value) {
  if (a0) Data(value);
  else Command(value);
}

void Pic8259::Command(uint8_t value) {
  if (value & kIcw1) {
    // Start of initialisation: mask and requests cleared, IRR selected for
    // reading; a line already high needs a fresh edge.
    imr_ = 0;
    irr_ = 0;
    isr_ = 0;
    readIsr_ = false;
    expectIcw4_ = (value & kIcw1NeedsIcw4) != 0;
    single_ = (value & kIcw1Single) != 0;
    init_ = InitState::kWantIcw2;
    return;
  }
  if (value & kOcw3) {
    if (value & kOcw3ReadRegister) readIsr_ = (value & kOcw3ReadIsr) != 0;
    return;
  }
  switch (value >> 5) {
    case kNonSpecificEoi:
    case kRotateNonSpecificEoi: EndOfInterrupt(-1); break;
    case kSpecificEoi:
    case kRotateSpecificEoi: EndOfInterrupt(value & 7); break;
    default: break;  // priority rotation commands: fixed priority is kept
  }
}

void Pic8259::Data(uint8_t value) {
  switch (init_) {
    case InitState::kReady: imr_ = value; return;
    case InitState::kWantIcw2:
      vectorBase_ = value & 0xF8;
      init_ = single_ ? (expectIcw4_ ? InitState::kWantIcw4 : InitState::kReady) : InitState::kWantIcw3;
      return;
    case InitState::kWantIcw3: init_ = expectIcw4_ ? InitState::kWantIcw4 : InitState::kReady; return;
    case InitState::kWantIcw4:
      // Modes (8086, auto EOI, buffered) are those the PC uses; nothing to keep.
      init_ = InitState::kReady;
      return;
  }
}

void Pic8259::EndOfInterrupt(int line) {
  if (line < 0) line = LowestBit(isr_);
  if (line >= 0) isr_ &= static_cast<uint8_t>(~(1u << line));
}

}  // namespace pc::machine
