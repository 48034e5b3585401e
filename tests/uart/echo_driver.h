// A small interrupt-driven UART driver of the kind written for the real
// chip: a handler on the port's vector services every source the IIR
// reports, keeps received bytes in a ring for the foreground, sends from a
// ring on THRE, ends the interrupt and toggles IER. The foreground echoes
// what arrives. Test and benchmark code; it reaches the UART only through
// the bus, the vector table and the interrupt flag.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/machine/machine.h"

namespace uart_test {

class EchoDriver {
 public:
  static constexpr uint32_t kRing = 1 << 16;

  EchoDriver(uint16_t base, int irq, bool fifo) : base_(base), irq_(irq), fifo_(fifo) {}

  void Install() {
    using namespace pc::machine;
    instance_ = this;
    const uint8_t vector = static_cast<uint8_t>(irq_ < 8 ? 0x08 + irq_ : 0x70 + irq_ - 8);
    CriticalSection cs;
    SetVector(vector, &Handler);
    Out(base_ + 2, fifo_ ? 0xC7 : 0x00);  // FIFO on with receive trigger 14 and both FIFOs cleared
    Out(base_ + 3, 0x80);
    Out(base_ + 0, 1);  // 115200
    Out(base_ + 1, 0);
    Out(base_ + 3, 0x03);
    In(base_ + 5);
    In(base_ + 6);
    In(base_ + 0);
    Out(base_ + 1, kIerRxLine);
    Out(base_ + 4, 0x0B);  // DTR, RTS, OUT2
    if (irq_ < 8) {
      Out(0x21, In(0x21) & ~(1 << irq_));
    } else {
      Out(0xA1, In(0xA1) & ~(1 << (irq_ - 8)));
      Out(0x21, In(0x21) & ~0x04);
    }
  }

  void Remove() {
    using namespace pc::machine;
    CriticalSection cs;
    Out(base_ + 1, 0);
    if (irq_ < 8) Out(0x21, In(0x21) | (1 << irq_));
    else Out(0xA1, In(0xA1) | (1 << (irq_ - 8)));
  }

  // The foreground's part: moves what arrived to the transmit ring and
  // starts the transmitter when it is idle. Returns bytes moved.
  size_t EchoOnce() {
    size_t moved = 0;
    while (rxTail_ != rxHead_.load(std::memory_order_acquire) &&
           txHead_ - txTail_.load(std::memory_order_acquire) < kRing) {
      tx_[txHead_ % kRing] = rx_[rxTail_ % kRing];
      txHead_.store(txHead_ + 1, std::memory_order_release);
      rxTail_.store(rxTail_ + 1, std::memory_order_release);
      ++moved;
    }
    if (moved && txIdle_.load()) {
      pc::machine::CriticalSection cs;
      if (txIdle_.load()) {
        txIdle_ = false;
        // Enabling THRE with the holding register empty raises it at once.
        pc::machine::Out(base_ + 1, kIerRxLine | kIerThre);
      }
    }
    return moved;
  }

  uint64_t Echoed() const { return txTail_.load(); }
  uint64_t Overruns() const { return overruns_.load(); }
  uint64_t RingLosses() const { return ringLosses_.load(); }
  uint64_t Interrupts() const { return interrupts_.load(); }

 private:
  static constexpr uint8_t kIerRxLine = 0x05, kIerThre = 0x02;

  static void Handler() { instance_->Service(); }

  void NoteLineStatus(uint8_t lsr) {
    if (lsr & 0x02) overruns_.fetch_add(1);
  }

  void Service() {
    using pc::machine::In;
    using pc::machine::Out;
    interrupts_.fetch_add(1);
    for (;;) {
      const uint8_t iir = In(base_ + 2);
      if (iir & 1) break;
      switch (iir & 0x0E) {
        case 0x06: NoteLineStatus(In(base_ + 5)); break;
        case 0x04:
        case 0x0C:
          for (;;) {
            const uint8_t ch = In(base_);
            if (rxHead_ - rxTail_.load(std::memory_order_acquire) < kRing) {
              rx_[rxHead_ % kRing] = ch;
              rxHead_.store(rxHead_ + 1, std::memory_order_release);
            } else {
              ringLosses_.fetch_add(1);
            }
            const uint8_t lsr = In(base_ + 5);
            NoteLineStatus(lsr);
            if (!(lsr & 1)) break;
          }
          break;
        case 0x02:
          if (txTail_ != txHead_.load(std::memory_order_acquire)) {
            Out(base_, tx_[txTail_ % kRing]);
            txTail_.store(txTail_ + 1, std::memory_order_release);
          } else {
            Out(base_ + 1, kIerRxLine);
            txIdle_ = true;
          }
          break;
        case 0x00: In(base_ + 6); break;
      }
    }
    if (irq_ >= 8) Out(0xA0, 0x20);
    Out(0x20, 0x20);
    const uint8_t ier = In(base_ + 1);
    Out(base_ + 1, 0);
    Out(base_ + 1, ier);
  }

  static inline EchoDriver* instance_ = nullptr;
  const uint16_t base_;
  const int irq_;
  const bool fifo_;
  uint8_t rx_[kRing];
  uint8_t tx_[kRing];
  std::atomic<uint64_t> rxHead_{0}, rxTail_{0}, txHead_{0}, txTail_{0};
  std::atomic<bool> txIdle_{true};
  std::atomic<uint64_t> overruns_{0}, ringLosses_{0}, interrupts_{0};
};

}  // namespace uart_test
