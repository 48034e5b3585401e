// The register model of one 8250-family UART: the registers at base + 0 to
// base + 7, the receiver and transmitter with their holding registers or
// 16-byte FIFOs, the interrupt logic and the modem lines. Time is passed in
// (nanoseconds of machine time), so the chip runs the same on the machine
// clock, a manual clock or a test's own numbers.
//
// The line side is a queue each way: bytes that came from the line wait in
// the inbound queue until the receiver takes them, one per character time;
// bytes the transmitter finished wait in the outbound queue for the line,
// each with the time its last bit leaves the chip. A paced transmitter may
// be given a lead: it then finishes characters up to that much ahead of
// time (the driver sees THRE early, as behind a deeper buffer), while the
// line still takes each byte only at its own time.
// The caller serialises access.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/invariant/invariant.h"
#include "platform/uart/uart.h"

namespace pc::uart {

// Register offsets and bits, as the chip's data sheet names them.
namespace reg {
constexpr int kRbr = 0, kThr = 0, kDll = 0, kIer = 1, kDlm = 1, kIir = 2, kFcr = 2, kLcr = 3, kMcr = 4, kLsr = 5,
              kMsr = 6, kScr = 7;
constexpr uint8_t kIerRx = 0x01, kIerThre = 0x02, kIerLine = 0x04, kIerModem = 0x08;
constexpr uint8_t kIirNone = 0x01, kIirLine = 0x06, kIirRx = 0x04, kIirTimeout = 0x0C, kIirThre = 0x02,
                  kIirModem = 0x00;
constexpr uint8_t kFcrEnable = 0x01, kFcrClearRx = 0x02, kFcrClearTx = 0x04;
constexpr uint8_t kLcrStop2 = 0x04, kLcrParity = 0x08, kLcrBreak = 0x40, kLcrDlab = 0x80;
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08, kMcrLoop = 0x10;
constexpr uint8_t kLsrDr = 0x01, kLsrOe = 0x02, kLsrPe = 0x04, kLsrFe = 0x08, kLsrBi = 0x10, kLsrThre = 0x20,
                  kLsrTemt = 0x40, kLsrFifoError = 0x80;
constexpr uint8_t kLsrErrors = kLsrOe | kLsrPe | kLsrFe | kLsrBi;
constexpr uint8_t kMsrDcts = 0x01, kMsrDdsr = 0x02, kMsrTeri = 0x04, kMsrDdcd = 0x08, kMsrCts = 0x10, kMsrDsr = 0x20,
                  kMsrRi = 0x40, kMsrDcd = 0x80;
}  // namespace reg

constexpr uint32_t kUartClockBaud = 115200;  // 1.8432 MHz / 16
constexpr size_t kFifoSize = 16;

// A received character with the line errors it arrived with (LSR bits
// PE, FE, BI).
struct RxByte {
  uint8_t ch;
  uint8_t errors;
};

// Outputs the line must follow.
struct LinePins {
  bool dtr = false;
  bool rts = false;
  bool breakOn = false;
  uint32_t dtrDrops = 0;  // DTR falls so far: a drop is a hang-up however short
  uint32_t breaks = 0;    // breaks begun so far, for lines that only sample the pins
  uint16_t divisor = 12;
  uint8_t lcr = 0x03;  // framing bits only (no DLAB, no break)
  bool operator==(const LinePins&) const = default;
};

// The receive or transmit holding register, or its 16-byte FIFO: a ring
// that never allocates.
template <typename T>
class HoldingFifo {
 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  T& front() {
    VIREO_INVARIANT(count_ != 0);
    return items_[head_];
  }
  const T& front() const {
    VIREO_INVARIANT(count_ != 0);
    return items_[head_];
  }
  T& back() {
    VIREO_INVARIANT(count_ != 0);
    return items_[(head_ + count_ - 1) % kFifoSize];
  }
  const T& operator[](size_t i) const {
    VIREO_INVARIANT(i < count_);
    return items_[(head_ + i) % kFifoSize];
  }
  // The chip decides what a full FIFO does with one more (THR overwritten,
  // a character overrun); the FIFO itself never holds more than 16.
  void push_back(const T& v) {
    VIREO_INVARIANT(count_ < kFifoSize);
    items_[(head_ + count_) % kFifoSize] = v;
    ++count_;
  }
  void pop_front() {
    VIREO_INVARIANT(count_ != 0);
    head_ = static_cast<uint8_t>((head_ + 1) % kFifoSize);
    --count_;
  }
  void clear() { head_ = count_ = 0; }

 private:
  T items_[kFifoSize]{};
  uint8_t head_ = 0;
  uint8_t count_ = 0;
};

class UartChip {
 public:
  static constexpr int64_t kNever = INT64_MAX;

  UartChip(Model model, bool paced, uint16_t divisor = 12);

  uint8_t Read(int offset, int64_t now);
  void Write(int offset, uint8_t value, int64_t now);

  // Runs the chip's timeline up to now: characters finishing in the
  // transmitter, characters arriving from the line, the receive time-out.
  void Advance(int64_t now) {
    if (NextEvent() > now) return;  // the common case: every register access asks
    AdvanceTo(now);
  }
  // When Advance next has work, or kNever. Kept from one change of the
  // state it depends on to the next.
  int64_t NextEvent() const {
    if (!nextEventKnown_) {
      nextEvent_ = ComputeNextEvent();
      nextEventKnown_ = true;
    }
    return nextEvent_;
  }

  // The pin to the interrupt controller (OUT2 gated).
  bool IrqOutput() const { return (mcr_ & reg::kMcrOut2) && (Sources() & ier_) != 0; }

  // The program is ending but the chip would go on shifting: what the
  // transmitter holds goes out now, without waiting for its character
  // times.
  void FinishTransmitting(int64_t now);
  bool TransmitterIdle() const { return tx_.empty() && !shifting_; }

  // ---- the line side ----
  void FromLine(const RxByte* bytes, size_t n, int64_t now);
  size_t InboundWaiting() const { return inbound_.size(); }
  // Bytes from the line are still coming in (the receiver will take the
  // next one); false when there are none, or the receiver can take none.
  bool StillReceiving() const { return NextReceiveEvent() != kNever; }
  // The caller may take bytes from the front (then OutboundDrained).
  std::string& Outbound() {
    EventsChanged();
    return outbound_;
  }
  const std::string& Outbound() const { return outbound_; }
  size_t OutboundSize() const { return outbound_.size(); }
  // The line took bytes from the front of the outbound queue; the
  // transmitter may go on.
  void OutboundDrained(int64_t now);
  // Leading bytes of the outbound queue whose time has come.
  size_t OutboundDue(int64_t now) const;
  // Leading bytes of the outbound queue the transmitter had finished when
  // a register write last moved the pins.
  size_t OutboundBeforePins() const;
  // The time of the oldest byte in the outbound queue, or kNever; of the
  // i-th one.
  int64_t OutboundNextAt() const;
  int64_t OutboundAt(size_t i) const {
    VIREO_INVARIANT(i < outboundAt_.size());
    return hurry_ ? INT64_MIN : outboundAt_[i];
  }
  // A driver waits for THR on a transmitter held by a line that takes
  // nothing: let the outbound queue take one more character, as a real
  // UART shifts it out regardless of who listens.
  void MakeRoomForOne() {
    outboundLimit_ = std::max(outboundLimit_, outbound_.size() + 1);
    EventsChanged();
  }
  // How far ahead of time a paced transmitter may finish characters (not
  // in loopback, where the receiver hears them at once).
  void SetTransmitLead(int64_t ns) {
    lead_ = ns;
    EventsChanged();
  }
  // Modem inputs from the line: MSR bits CTS, DSR, RI, DCD.
  void SetLineInputs(uint8_t inputs);
  LinePins Pins() const;
  // Moves whenever a register write may have changed the pins.
  uint32_t PinsVersion() const { return pinsVersion_; }

  // Consulted before an arriving character overruns a full receiver: while
  // it says the CPU owes this UART's interrupt service, the character waits
  // instead (a host thread can be late; a PC's CPU is not).
  void SetServiceOwed(std::function<bool()> owed) { serviceOwed_ = std::move(owed); }

  // Counts every change a poll of the registers could see; the worker
  // wakes the foreground's polls when it moves.
  uint64_t Changes() const { return changes_; }
  // Of those, the ones that are not the transmitter's: characters
  // received, receiver time-outs, modem inputs.
  uint64_t InputChanges() const { return inputChanges_; }
  // The driver's transmit interrupt is enabled (it has bytes to send).
  bool TransmitInterruptEnabled() const { return (ier_ & reg::kIerThre) != 0; }
  // Whether offsets 0 and 1 are the divisor latch (the trace names them).
  bool DivisorLatchSelected() const { return (lcr_ & reg::kLcrDlab) != 0; }
  // Characters the receiver has taken in so far; of those, the ones the CPU
  // has read from RBR.
  uint64_t Received() const { return received_; }
  uint64_t Taken() const { return taken_; }

  int64_t CharTime() const { return charTime_; }
  // Whether anything the chip does depends on the time: pacing, or the
  // receive FIFO's time-out.
  bool Timed() const { return paced_ || FifoMode(); }
  Model model() const { return model_; }

  static constexpr size_t kOutboundLimit = 4096;

 private:
  bool FifoMode() const { return fifoMode_; }
  void SetFifoEnabled(bool on) {
    fifoEnabled_ = on;
    fifoMode_ = on && model_ == Model::k16550A;  // the early 16550 receives as a 16450
  }
  size_t RxCapacity() const { return FifoMode() ? kFifoSize : 1; }
  size_t TxCapacity() const { return FifoMode() ? kFifoSize : 1; }
  // Every change to what ComputeNextEvent looks at calls this.
  void EventsChanged() { nextEventKnown_ = false; }
  // What holds between any two calls: the holding registers within what
  // the mode allows, THRE pending only with nothing to send, an idle
  // transmitter with nothing waiting for it (it starts on the write).
  // Checked each time the timeline moves (a THR write's character with
  // it), after the FIFO control and the RBR read, and as the line side
  // hands bytes in or takes them: not on every register access.
  void CheckState() const {
    VIREO_INVARIANT(rx_.size() <= RxCapacity());
    VIREO_INVARIANT(tx_.size() <= TxCapacity());
    VIREO_INVARIANT(!threPending_ || tx_.empty());
    VIREO_INVARIANT(shifting_ || tx_.empty());
  }
  int64_t ComputeNextEvent() const;
  void AdvanceTo(int64_t now);
  bool RxDataPending() const { return FifoMode() ? rx_.size() >= trigger_ : !rx_.empty(); }
  // The conditions that would interrupt, each as its enable bit in IER.
  uint8_t Sources() const {
    uint8_t s = 0;
    if (lsrErrors_ & reg::kLsrErrors) s |= reg::kIerLine;
    if (RxDataPending() || (timeoutFired_ && !rx_.empty())) s |= reg::kIerRx;
    if (threPending_) s |= reg::kIerThre;
    if (msr_ & (reg::kMsrDcts | reg::kMsrDdsr | reg::kMsrTeri | reg::kMsrDdcd)) s |= reg::kIerModem;
    return s;
  }
  // IIR without the FIFO bits: the enabled condition of highest priority.
  uint8_t PendingInterrupt() const {
    const uint8_t s = Sources() & ier_;
    if (!s) return reg::kIirNone;
    if (s & reg::kIerLine) return reg::kIirLine;
    if (s & reg::kIerRx) return RxDataPending() ? reg::kIirRx : reg::kIirTimeout;
    if (s & reg::kIerThre) return reg::kIirThre;
    return reg::kIirModem;
  }
  uint8_t InterruptId() const;
  uint8_t LineStatus() const;
  void RecomputeCharTime();
  void Receive(RxByte b, int64_t t);
  void LatchTopErrors();
  void StartTransmitter(int64_t t);
  void FinishCharacter(int64_t t);
  void DeliverFromLine(int64_t t, int64_t now);
  void UpdateModemInputs();
  void WriteFcr(uint8_t value, int64_t now);
  int64_t NextTransmitEvent() const;
  int64_t Lead() const;
  int64_t NextReceiveEvent() const;
  int64_t NextTimeout() const;

  const Model model_;
  const bool paced_;
  bool hurry_ = false;

  uint8_t ier_ = 0, lcr_ = 0x03, mcr_ = 0, scr_ = 0;
  uint32_t dtrDrops_ = 0;
  uint32_t breaks_ = 0;
  uint16_t divisor_;
  uint8_t msr_ = 0;         // inputs (bits 4-7) and change bits (0-3)
  uint8_t lineInputs_ = 0;  // what the line says, used outside loopback
  uint8_t lsrErrors_ = 0;   // latched OE, PE, FE, BI
  bool fifoEnabled_ = false;
  bool fifoMode_ = false;  // the FIFOs in use: enabled on a part whose FIFOs work
  uint8_t trigger_ = 1;
  int64_t charTime_ = 0;

  // Receiver.
  HoldingFifo<RxByte> rx_;  // RBR, or the receive FIFO
  uint8_t lastRbr_ = 0;
  int64_t rxActivity_ = 0;  // last character in or out of the FIFO (time-out)
  bool timeoutFired_ = false;
  int64_t presentedAt_ = 0;  // when the newest character in rx_ became readable
  std::deque<RxByte> inbound_;
  int64_t inboundNext_ = 0;  // when the next inbound character has arrived

  // Transmitter.
  HoldingFifo<uint8_t> tx_;  // THR, or the transmit FIFO
  bool shifting_ = false;
  uint8_t tsr_ = 0;
  int64_t tsrDone_ = 0;
  bool threPending_ = false;
  int64_t txFreeAt_ = 0;  // the last character's end: the next one starts no earlier
  int64_t lead_ = 0;
  std::string outbound_;
  size_t outboundLimit_ = kOutboundLimit;
  std::deque<int64_t> outboundAt_;  // each outbound byte's time, oldest first

  std::function<bool()> serviceOwed_;
  uint64_t changes_ = 0;
  uint64_t inputChanges_ = 0;
  uint64_t received_ = 0;
  uint64_t taken_ = 0;
  uint32_t pinsVersion_ = 0;
  int64_t lastBeforePins_ = INT64_MIN;  // the time of the last byte finished before then
  mutable int64_t nextEvent_ = kNever;
  mutable bool nextEventKnown_ = false;
};

}  // namespace pc::uart
