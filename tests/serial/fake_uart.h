// A small 8250-family UART for the serial library's tests: registers on the
// I/O bus, an IRQ line, and a line the test drives by hand. Sent bytes leave
// at once (the transmitter is never busy), received bytes are injected, and
// the modem-status inputs are set directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"

namespace serial_test {

enum class Model { k8250B, k16450, k16550, k16550A };

inline const char* ModelName(Model m) {
  switch (m) {
    case Model::k8250B: return "8250B";
    case Model::k16450: return "16450";
    case Model::k16550: return "16550";
    case Model::k16550A: return "16550A";
  }
  return "?";
}

class FakeUart : public pc::machine::IoDevice {
 public:
  struct Write {
    uint8_t offset;
    uint8_t value;
  };

  FakeUart(uint16_t base, int irq, Model model) : base_(base), irq_(irq), model_(model) {
    pc::machine::AttachDevice(base, 8, this);
  }
  ~FakeUart() override {
    pc::machine::DetachDevice(this);
    pc::machine::SetIrqLine(irq_, false);
  }

  uint8_t ReadPort(uint16_t port) override {
    std::lock_guard<std::mutex> g(m_);
    const uint8_t v = Read(port - base_);
    UpdateIrq();
    return v;
  }

  void WritePort(uint16_t port, uint8_t value) override {
    std::lock_guard<std::mutex> g(m_);
    writes_.push_back({static_cast<uint8_t>(port - base_), value});
    WriteReg(port - base_, value);
    UpdateIrq();
  }

  // ---- the line, as the test drives it --------------------------------------
  // A received byte; errors are LSR bits (0x02 overrun, 0x04 parity, 0x08
  // framing) that arrive with it.
  void Inject(uint8_t ch, uint8_t errors = 0) {
    std::lock_guard<std::mutex> g(m_);
    if (rx_.size() >= RxCapacity()) {
      lsrErrors_ |= 0x02;
    } else {
      rx_.push_back(ch);
    }
    lsrErrors_ |= errors & 0x1E;
    UpdateIrq();
  }
  void SetModemInputs(bool cts, bool dsr, bool dcd) {
    std::lock_guard<std::mutex> g(m_);
    const uint8_t lines = (cts ? 0x10 : 0) | (dsr ? 0x20 : 0) | (dcd ? 0x80 : 0);
    const uint8_t changed = lines ^ (msr_ & 0xF0);
    if (changed & 0x10) msr_ |= 0x01;
    if (changed & 0x20) msr_ |= 0x02;
    if (changed & 0x80) msr_ |= 0x08;
    msr_ = (msr_ & 0x0F) | lines;
    UpdateIrq();
  }
  // Power-on contents a test wants the driver to find.
  void Preset(uint8_t ier, uint8_t mcr, uint8_t lcr, uint16_t divisor) {
    std::lock_guard<std::mutex> g(m_);
    ier_ = ier & 0x0F;
    mcr_ = mcr & 0x1F;
    lcr_ = lcr;
    divisor_ = divisor;
    UpdateIrq();
  }
  void PresetFifoOn() {
    std::lock_guard<std::mutex> g(m_);
    if (HasFifo()) fifoOn_ = true;
  }

  // ---- what the test reads back ---------------------------------------------
  std::vector<uint8_t> Sent() {
    std::lock_guard<std::mutex> g(m_);
    return sent_;
  }
  size_t RxWaiting() {
    std::lock_guard<std::mutex> g(m_);
    return rx_.size();
  }
  std::vector<Write> Writes() {
    std::lock_guard<std::mutex> g(m_);
    return writes_;
  }
  void ClearWrites() {
    std::lock_guard<std::mutex> g(m_);
    writes_.clear();
  }
  uint8_t Ier() { return Locked(ier_); }
  uint8_t Mcr() { return Locked(mcr_); }
  uint8_t Lcr() { return Locked(lcr_); }
  uint16_t Divisor() {
    std::lock_guard<std::mutex> g(m_);
    return divisor_;
  }
  bool FifoOn() {
    std::lock_guard<std::mutex> g(m_);
    return fifoOn_;
  }
  uint8_t FifoTrigger() { return Locked(fifoTrigger_); }
  uint16_t Base() const { return base_; }
  int Irq() const { return irq_; }

 private:
  uint8_t Locked(const uint8_t& v) {
    std::lock_guard<std::mutex> g(m_);
    return v;
  }
  bool HasFifo() const { return model_ == Model::k16550 || model_ == Model::k16550A; }
  size_t RxCapacity() const { return fifoOn_ ? 16 : 1; }
  bool Dlab() const { return (lcr_ & 0x80) != 0; }

  uint8_t FifoBits() const {
    if (!fifoOn_) return 0;
    return model_ == Model::k16550A ? 0xC0 : 0x80;
  }

  // Highest-priority pending source as IIR bits 0-3; 0x01 for none.
  uint8_t Pending() const {
    if ((ier_ & 0x04) && (lsrErrors_ & 0x1E)) return 0x06;
    if ((ier_ & 0x01) && !rx_.empty()) return 0x04;
    if ((ier_ & 0x02) && threPending_) return 0x02;
    if ((ier_ & 0x08) && (msr_ & 0x0F)) return 0x00;
    return 0x01;
  }

  uint8_t Read(int offset) {
    switch (offset) {
      case 0:
        if (Dlab()) return divisor_ & 0xFF;
        if (rx_.empty()) return 0;
        {
          const uint8_t ch = rx_.front();
          rx_.pop_front();
          return ch;
        }
      case 1: return Dlab() ? divisor_ >> 8 : ier_;
      case 2: {
        const uint8_t source = Pending();
        if (source == 0x02) threPending_ = false;
        return source | FifoBits();
      }
      case 3: return lcr_;
      case 4: return mcr_;
      case 5: {
        const uint8_t v = (rx_.empty() ? 0 : 0x01) | lsrErrors_ | 0x60;
        lsrErrors_ = 0;
        return v;
      }
      case 6: {
        const uint8_t v = msr_;
        msr_ &= 0xF0;
        return v;
      }
      case 7: return model_ == Model::k8250B ? 0xFF : scr_;
    }
    return 0xFF;
  }

  void WriteReg(int offset, uint8_t value) {
    switch (offset) {
      case 0:
        if (Dlab()) {
          divisor_ = (divisor_ & 0xFF00) | value;
        } else {
          sent_.push_back(value);
          threPending_ = true;  // the byte is gone at once
        }
        break;
      case 1:
        if (Dlab()) {
          divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | value << 8);
        } else {
          // Enabling the transmit interrupt with the holding register empty
          // raises it at once, as on the real parts.
          if ((value & 0x02) && !(ier_ & 0x02)) threPending_ = true;
          ier_ = value & 0x0F;
        }
        break;
      case 2:
        if (!HasFifo()) break;
        fifoOn_ = (value & 0x01) != 0;
        if (value & 0x02) rx_.clear();
        fifoTrigger_ = value >> 6;
        while (rx_.size() > RxCapacity()) rx_.pop_back();
        break;
      case 3: lcr_ = value; break;
      case 4: mcr_ = value & 0x1F; break;
      case 7:
        if (model_ != Model::k8250B) scr_ = value;
        break;
    }
  }

  void UpdateIrq() {
    const bool level = (mcr_ & 0x08) && Pending() != 0x01;
    if (level != irqLevel_) {
      irqLevel_ = level;
      pc::machine::SetIrqLine(irq_, level);
    }
  }

  const uint16_t base_;
  const int irq_;
  const Model model_;
  std::mutex m_;
  std::deque<uint8_t> rx_;
  std::vector<uint8_t> sent_;
  std::vector<Write> writes_;
  uint8_t ier_ = 0, lcr_ = 0x03, mcr_ = 0, msr_ = 0, scr_ = 0, lsrErrors_ = 0;
  uint16_t divisor_ = 12;
  bool fifoOn_ = false;
  uint8_t fifoTrigger_ = 0;
  bool threPending_ = false;
  bool irqLevel_ = false;
};

// Polls until the condition holds; false when the deadline passes first.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace serial_test
