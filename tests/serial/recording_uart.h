// The machine's own UART chip (platform/uart's UartChip, register for
// register) on the I/O bus for the serial library's tests, behind a wrapper
// that records every register access the driver makes and drives the IRQ
// line from the chip's interrupt output. The line is the test's: it hands in
// received characters and modem inputs and takes what the chip sent, and the
// chip's time moves only when the test moves it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/uart/chip.h"

namespace serial_test {

using pc::uart::Model;
// The chip's own names for its registers (the library has its own).
namespace reg = pc::uart::reg;

class RecordingUart final : public pc::machine::IoDevice {
 public:
  struct Access {
    bool write;
    uint8_t offset;
    uint8_t value;
    bool operator==(const Access&) const = default;
  };

  // Unpaced, a character leaves and arrives the moment the chip can move it;
  // paced, each takes its character time of the chip's timeline (Elapse).
  RecordingUart(uint16_t base, int irq, Model model, bool paced = false) : base_(base), irq_(irq), chip_(model, paced) {
    pc::machine::AttachDevice(base, 8, this);
  }
  ~RecordingUart() override {
    pc::machine::DetachDevice(this);
    pc::machine::SetIrqLine(irq_, false);
  }
  RecordingUart(const RecordingUart&) = delete;
  RecordingUart& operator=(const RecordingUart&) = delete;

  uint8_t ReadPort(uint16_t port) override {
    std::lock_guard<std::mutex> g(m_);
    const uint8_t offset = static_cast<uint8_t>(port - base_);
    const uint8_t v = chip_.Read(offset, now_);
    accesses_.push_back({false, offset, v});
    AfterChangeLocked();
    return v;
  }

  void WritePort(uint16_t port, uint8_t value) override {
    std::lock_guard<std::mutex> g(m_);
    const uint8_t offset = static_cast<uint8_t>(port - base_);
    accesses_.push_back({true, offset, value});
    TakeFcrLocked(offset, value);
    chip_.Write(offset, value, now_);
    AfterChangeLocked();
  }

  // ---- the line, as the test drives it ---------------------------------------
  // Characters from the line, each with the LSR error bits it arrives with
  // (0x04 parity, 0x08 framing, 0x10 break). An overrun is the chip's own
  // doing: a character arriving while the one before waits unread.
  void FromLine(const std::vector<uint8_t>& bytes, uint8_t errors = 0) {
    EXPECT_EQ(errors & reg::kLsrOe, 0) << "an overrun comes from the chip, not the line";
    pc::machine::DeviceContext dc;  // the interrupt is taken as the lock is let go
    std::lock_guard<std::mutex> g(m_);
    std::vector<pc::uart::RxByte> rx;
    rx.reserve(bytes.size());
    for (uint8_t b : bytes) rx.push_back({b, errors});
    chip_.FromLine(rx.data(), rx.size(), now_);
    AfterChangeLocked();
  }
  void SetModemInputs(bool cts, bool dsr, bool dcd) {
    pc::machine::DeviceContext dc;
    std::lock_guard<std::mutex> g(m_);
    chip_.SetLineInputs((cts ? reg::kMsrCts : 0) | (dsr ? reg::kMsrDsr : 0) | (dcd ? reg::kMsrDcd : 0));
    AfterChangeLocked();
  }
  void Elapse(int64_t ns) {
    pc::machine::DeviceContext dc;
    std::lock_guard<std::mutex> g(m_);
    now_ += ns;
    chip_.Advance(now_);
    AfterChangeLocked();
  }
  int64_t CharTime() {
    std::lock_guard<std::mutex> g(m_);
    return chip_.CharTime();
  }

  // Registers as a BBS may have left them, written to the chip before the
  // driver comes (not recorded).
  void Preset(uint8_t ier, uint8_t mcr, uint8_t lcr, uint16_t divisor) {
    std::lock_guard<std::mutex> g(m_);
    chip_.Write(reg::kLcr, reg::kLcrDlab, now_);
    chip_.Write(reg::kDll, divisor & 0xFF, now_);
    chip_.Write(reg::kDlm, divisor >> 8, now_);
    chip_.Write(reg::kLcr, lcr, now_);
    chip_.Write(reg::kIer, ier, now_);
    chip_.Write(reg::kMcr, mcr, now_);
    AfterChangeLocked();
  }
  void PresetFifoOn() {
    std::lock_guard<std::mutex> g(m_);
    TakeFcrLocked(reg::kFcr, reg::kFcrEnable);
    chip_.Write(reg::kFcr, reg::kFcrEnable, now_);
    AfterChangeLocked();
  }

  // ---- what the test reads back ---------------------------------------------
  std::vector<uint8_t> Sent() {
    std::lock_guard<std::mutex> g(m_);
    return sent_;
  }
  std::vector<Access> Accesses() {
    std::lock_guard<std::mutex> g(m_);
    return accesses_;
  }
  std::vector<Access> Writes() {
    std::lock_guard<std::mutex> g(m_);
    std::vector<Access> writes;
    for (const Access& a : accesses_)
      if (a.write) writes.push_back(a);
    return writes;
  }
  void ClearAccesses() {
    std::lock_guard<std::mutex> g(m_);
    accesses_.clear();
  }

  // The chip's own state, read where reading changes nothing: IER, LCR and
  // MCR hold what was written, the divisor and break are on the pins, and
  // IIR's FIFO bits show the FIFO (the read is clean while the transmit
  // interrupt is off: only a pending THRE would be taken by it). The chip
  // keeps its receive trigger level to itself; the last FCR write that
  // took (bit 0 set) set it.
  uint8_t Ier() {
    std::lock_guard<std::mutex> g(m_);
    EXPECT_EQ(LcrLocked() & reg::kLcrDlab, 0) << "IER is the divisor's high byte while DLAB is set";
    return chip_.Read(reg::kIer, now_);
  }
  uint8_t Mcr() {
    std::lock_guard<std::mutex> g(m_);
    return chip_.Read(reg::kMcr, now_);
  }
  uint8_t Lcr() {
    std::lock_guard<std::mutex> g(m_);
    return LcrLocked();
  }
  uint16_t Divisor() {
    std::lock_guard<std::mutex> g(m_);
    return chip_.Pins().divisor;
  }
  pc::uart::LinePins Pins() {
    std::lock_guard<std::mutex> g(m_);
    return chip_.Pins();
  }
  bool FifoOn() {
    std::lock_guard<std::mutex> g(m_);
    EXPECT_EQ(LcrLocked() & reg::kLcrDlab, 0);
    EXPECT_EQ(chip_.Read(reg::kIer, now_) & reg::kIerThre, 0) << "reading IIR would take a THRE interrupt";
    constexpr uint8_t kIirFifoBits = 0xC0;
    return (chip_.Read(reg::kIir, now_) & kIirFifoBits) != 0;
  }
  // FCR bits 6-7: 0 for 1 byte, 1 for 4, 2 for 8, 3 for 14.
  uint8_t FifoTrigger() {
    std::lock_guard<std::mutex> g(m_);
    return lastFcr_ >> 6;
  }
  // Nothing waits for the driver: every character from the line has been
  // taken in and read, and the chip asks for no interrupt.
  bool Drained() {
    std::lock_guard<std::mutex> g(m_);
    return chip_.InboundWaiting() == 0 && !chip_.IrqOutput();
  }
  uint16_t Base() const { return base_; }
  int Irq() const { return irq_; }

 private:
  uint8_t LcrLocked() { return chip_.Read(reg::kLcr, now_); }

  void TakeFcrLocked(uint8_t offset, uint8_t value) {
    if (offset == reg::kFcr && (value & reg::kFcrEnable)) lastFcr_ = value;
  }

  void AfterChangeLocked() {
    // The line takes every byte the moment the chip has sent it.
    if (!chip_.Outbound().empty()) {
      sent_.insert(sent_.end(), chip_.Outbound().begin(), chip_.Outbound().end());
      chip_.Outbound().clear();
      chip_.OutboundDrained(now_);
    }
    const bool level = chip_.IrqOutput();
    if (level != irqLevel_) {
      irqLevel_ = level;
      pc::machine::SetIrqLine(irq_, level);
    }
  }

  const uint16_t base_;
  const int irq_;
  std::mutex m_;
  pc::uart::UartChip chip_;
  int64_t now_ = 0;
  std::vector<Access> accesses_;
  std::vector<uint8_t> sent_;
  uint8_t lastFcr_ = 0;
  bool irqLevel_ = false;
};

}  // namespace serial_test
