#include "platform/uart/chip.h"

#include <algorithm>

namespace pc::uart {

using namespace reg;

namespace {

constexpr uint8_t kTriggerLevels[4] = {1, 4, 8, 14};
constexpr int kTimeoutCharacters = 4;
constexpr uint8_t kModemInputs = kMsrCts | kMsrDsr | kMsrRi | kMsrDcd;
constexpr uint8_t kModemChanges = kMsrDcts | kMsrDdsr | kMsrTeri | kMsrDdcd;

}  // namespace

UartChip::UartChip(Model model, bool paced, uint16_t divisor) : model_(model), paced_(paced), divisor_(divisor) {
  RecomputeCharTime();
}

void UartChip::RecomputeCharTime() {
  // Counted in half bits so that 1.5 stop bits (5 data bits, LCR bit 2)
  // come out exact.
  const int data = (lcr_ & 3) + 5;
  const int parity = (lcr_ & kLcrParity) ? 1 : 0;
  const int stop = (lcr_ & kLcrStop2) ? (data == 5 ? 3 : 4) : 2;
  const int64_t halfBits = 2 * (1 + data + parity) + stop;
  const int64_t divisor = divisor_ ? divisor_ : 0x10000;
  charTime_ = halfBits * divisor * 1000000000LL / (2 * kUartClockBaud);
}

// ---- registers ---------------------------------------------------------------

uint8_t UartChip::Read(int offset, int64_t now) {
  Advance(now);
  switch (offset & 7) {
    case kRbr: {
      if (lcr_ & kLcrDlab) return divisor_ & 0xFF;
      if (rx_.empty()) return lastRbr_;
      EventsChanged();
      lastRbr_ = rx_.front().ch;
      rx_.pop_front();
      ++taken_;
      if (FifoMode()) LatchTopErrors();
      rxActivity_ = now;
      timeoutFired_ = false;
      Advance(now);  // without pacing the next character moves in at once
      CheckState();
      return lastRbr_;
    }
    case kIer: return (lcr_ & kLcrDlab) ? divisor_ >> 8 : ier_;
    case kIir: {
      const uint8_t id = InterruptId();
      if ((id & 0x0F) == kIirThre) threPending_ = false;
      return id;
    }
    case kLcr: return lcr_;
    case kMcr: return mcr_;
    case kLsr: {
      const uint8_t v = LineStatus();
      lsrErrors_ = 0;
      return v;
    }
    case kMsr: {
      const uint8_t v = msr_;
      msr_ &= kModemInputs;
      return v;
    }
    case kScr: return model_ == Model::k8250B ? 0xFF : scr_;
  }
  return 0xFF;
}

void UartChip::Write(int offset, uint8_t value, int64_t now) {
  Advance(now);
  const int reg = offset & 7;
  // The interrupt enable and the scratch register take no part in the
  // timeline (in DLAB, offset 1 is the divisor's high byte: it does).
  if (!(reg == kScr || (reg == kIer && !(lcr_ & kLcrDlab)))) EventsChanged();
  if (reg == kLcr || reg == kMcr || ((reg == kDll || reg == kDlm) && (lcr_ & kLcrDlab))) {
    ++pinsVersion_;
    if (!outbound_.empty()) lastBeforePins_ = outboundAt_.back();
  }
  switch (reg) {
    case kThr:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        RecomputeCharTime();
        break;
      }
      threPending_ = false;
      if (tx_.size() < TxCapacity()) tx_.push_back(value);
      else if (!FifoMode()) tx_.back() = value;  // an unsent THR is overwritten; a full FIFO drops it
      StartTransmitter(now);
      break;
    case kIer:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | value << 8);
        RecomputeCharTime();
        break;
      }
      // Enabling the THRE interrupt while the holding register is empty
      // raises it at once, as the real parts do.
      if ((value & kIerThre) && !(ier_ & kIerThre) && tx_.empty()) threPending_ = true;
      ier_ = value & 0x0F;
      break;
    case kFcr: WriteFcr(value, now); break;
    case kLcr: {
      const bool breakWas = Pins().breakOn;
      lcr_ = value;
      if (!breakWas && Pins().breakOn) ++breaks_;
      RecomputeCharTime();
      break;
    }
    case kMcr: {
      const bool dtrWas = Pins().dtr;
      mcr_ = value & 0x1F;
      if (dtrWas && !Pins().dtr) ++dtrDrops_;
      UpdateModemInputs();
      break;
    }
    case kLsr:
    case kMsr: break;  // read-only (factory test registers on some parts)
    case kScr:
      if (model_ != Model::k8250B) scr_ = value;
      break;
  }
  Advance(now);
}

void UartChip::WriteFcr(uint8_t value, int64_t now) {
  if (model_ == Model::k8250B || model_ == Model::k16450) return;  // no FCR
  const bool enable = (value & kFcrEnable) != 0;
  if (model_ == Model::k16550) {
    // The early part answers as having a FIFO but receives as a 16450.
    SetFifoEnabled(enable);
    return;
  }
  if (enable != fifoEnabled_) {
    const bool hadOutput = !tx_.empty();
    rx_.clear();
    tx_.clear();
    timeoutFired_ = false;
    SetFifoEnabled(enable);
    if (hadOutput) threPending_ = true;
  }
  if (!enable) return;  // the other bits are only taken with bit 0 set
  if (value & kFcrClearRx) {
    rx_.clear();
    timeoutFired_ = false;
  }
  if ((value & kFcrClearTx) && !tx_.empty()) {
    tx_.clear();
    threPending_ = true;
  }
  trigger_ = kTriggerLevels[value >> 6];
  rxActivity_ = now;
  CheckState();
}

uint8_t UartChip::InterruptId() const {
  uint8_t fifoBits = 0;
  if (fifoEnabled_) fifoBits = model_ == Model::k16550A ? 0xC0 : 0x80;
  return PendingInterrupt() | fifoBits;
}

uint8_t UartChip::LineStatus() const {
  uint8_t v = lsrErrors_;
  if (!rx_.empty()) v |= kLsrDr;
  if (tx_.empty()) v |= kLsrThre;
  if (tx_.empty() && !shifting_) v |= kLsrTemt;
  if (FifoMode()) {
    bool error = (lsrErrors_ & (kLsrPe | kLsrFe | kLsrBi)) != 0;
    for (size_t i = 0; i < rx_.size(); ++i) error = error || rx_[i].errors != 0;
    if (error) v |= kLsrFifoError;
  }
  return v;
}

LinePins UartChip::Pins() const {
  const bool loop = (mcr_ & kMcrLoop) != 0;
  LinePins p;
  // In loopback the chip holds its outputs inactive; the line sees DTR drop.
  p.dtr = !loop && (mcr_ & kMcrDtr);
  p.rts = !loop && (mcr_ & kMcrRts);
  p.breakOn = !loop && (lcr_ & kLcrBreak);
  p.dtrDrops = dtrDrops_;
  p.breaks = breaks_;
  p.divisor = divisor_;
  p.lcr = lcr_ & 0x3F & ~kLcrBreak;
  return p;
}

// ---- modem lines ---------------------------------------------------------------

void UartChip::SetLineInputs(uint8_t inputs) {
  lineInputs_ = inputs & kModemInputs;
  UpdateModemInputs();
}

void UartChip::UpdateModemInputs() {
  uint8_t in = lineInputs_;
  if (mcr_ & kMcrLoop) {
    in = ((mcr_ & kMcrRts) ? kMsrCts : 0) | ((mcr_ & kMcrDtr) ? kMsrDsr : 0) | ((mcr_ & kMcrOut1) ? kMsrRi : 0) |
         ((mcr_ & kMcrOut2) ? kMsrDcd : 0);
  }
  const uint8_t changed = in ^ (msr_ & kModemInputs);
  uint8_t deltas = 0;
  if (changed & kMsrCts) deltas |= kMsrDcts;
  if (changed & kMsrDsr) deltas |= kMsrDdsr;
  if (changed & kMsrDcd) deltas |= kMsrDdcd;
  if ((changed & kMsrRi) && !(in & kMsrRi)) deltas |= kMsrTeri;  // trailing edge only
  if (changed) {
    ++changes_;
    ++inputChanges_;
  }
  msr_ = static_cast<uint8_t>((msr_ & kModemChanges) | deltas | in);
}

// ---- timeline ------------------------------------------------------------------

int64_t UartChip::NextTransmitEvent() const {
  if (!shifting_) return kNever;
  const bool toLine = !(mcr_ & kMcrLoop) && !(lcr_ & kLcrBreak);
  // A line that takes nothing holds the character in the shift register.
  if (toLine && outbound_.size() >= outboundLimit_) return kNever;
  return tsrDone_;
}

int64_t UartChip::NextReceiveEvent() const {
  if (inbound_.empty() || (mcr_ & kMcrLoop)) return kNever;
  if (paced_) return inboundNext_;
  return rx_.size() < RxCapacity() ? 0 : kNever;
}

int64_t UartChip::NextTimeout() const {
  if (!FifoMode() || rx_.empty() || timeoutFired_) return kNever;
  return rxActivity_ + kTimeoutCharacters * charTime_;
}

int64_t UartChip::Lead() const { return paced_ && !hurry_ && !(mcr_ & kMcrLoop) ? lead_ : 0; }

// When the transmitter's next character is due to be finished: its end,
// less the lead.
static int64_t DueAhead(int64_t at, int64_t lead) { return at == UartChip::kNever ? at : at - lead; }

int64_t UartChip::ComputeNextEvent() const {
  return std::min({DueAhead(NextTransmitEvent(), Lead()), NextReceiveEvent(), NextTimeout()});
}

void UartChip::AdvanceTo(int64_t now) {
  for (;;) {
    const int64_t tx = NextTransmitEvent();
    const int64_t txDue = DueAhead(tx, Lead());
    const int64_t rx = NextReceiveEvent();
    const int64_t to = NextTimeout();
    const int64_t t = std::min({txDue, rx, to});
    if (t == kNever || t > now) {
      nextEvent_ = t;
      nextEventKnown_ = true;
      CheckState();
      return;
    }
    EventsChanged();
    if (t == txDue) FinishCharacter(tx);
    else if (t == rx) DeliverFromLine(t, now);
    else timeoutFired_ = true;
    if (t != txDue) ++inputChanges_;
    ++changes_;
  }
}

void UartChip::StartTransmitter(int64_t t) {
  if (shifting_ || tx_.empty()) return;
  tsr_ = tx_.front();
  tx_.pop_front();
  shifting_ = true;
  // A transmitter that ran ahead starts its next character where the last
  // one ended, not before.
  tsrDone_ = paced_ && !hurry_ ? std::max(t, txFreeAt_) + charTime_ : t;
  if (tx_.empty()) threPending_ = true;
}

void UartChip::OutboundDrained(int64_t now) {
  // The line takes bytes from the front, never adds any: each byte left
  // still has its time.
  VIREO_INVARIANT(outbound_.size() <= outboundAt_.size());
  EventsChanged();
  while (outboundAt_.size() > outbound_.size()) outboundAt_.pop_front();
  if (outbound_.size() < kOutboundLimit) outboundLimit_ = kOutboundLimit;
  Advance(now);
  CheckState();
}

size_t UartChip::OutboundDue(int64_t now) const {
  if (hurry_) return outbound_.size();
  const auto late = std::upper_bound(outboundAt_.begin(), outboundAt_.end(), now);
  return static_cast<size_t>(late - outboundAt_.begin());
}

size_t UartChip::OutboundBeforePins() const {
  if (hurry_) return outbound_.size();
  const auto after = std::upper_bound(outboundAt_.begin(), outboundAt_.end(), lastBeforePins_);
  return static_cast<size_t>(after - outboundAt_.begin());
}

int64_t UartChip::OutboundNextAt() const {
  if (outbound_.empty()) return kNever;
  return hurry_ ? INT64_MIN : outboundAt_.front();
}

void UartChip::FinishTransmitting(int64_t now) {
  EventsChanged();
  hurry_ = true;
  if (shifting_) tsrDone_ = std::min(tsrDone_, now);
  Advance(now);
}

void UartChip::FinishCharacter(int64_t t) {
  shifting_ = false;
  txFreeAt_ = t;
  const bool breakOn = (lcr_ & kLcrBreak) != 0;
  if (mcr_ & kMcrLoop) {
    Receive(breakOn ? RxByte{0, kLsrBi} : RxByte{tsr_, 0}, t);
  } else if (!breakOn) {
    outbound_.push_back(static_cast<char>(tsr_));
    outboundAt_.push_back(t);
  }
  // A character sent while the break holds the line at space is lost in it.
  StartTransmitter(t);  // the next character follows without a gap
}

void UartChip::FromLine(const RxByte* bytes, size_t n, int64_t now) {
  if (n == 0) return;
  EventsChanged();
  if (inbound_.empty() && paced_) inboundNext_ = std::max(inboundNext_, now) + charTime_;
  inbound_.insert(inbound_.end(), bytes, bytes + n);
  Advance(now);
  CheckState();
}

void UartChip::DeliverFromLine(int64_t t, int64_t now) {
  if (paced_ && rx_.size() >= RxCapacity()) {
    // The character the driver has not taken yet gets its full character
    // time from the moment it could be read, and more while its interrupt
    // is on the way to the CPU; only then does the next one overrun it.
    if (now - presentedAt_ < charTime_) {
      inboundNext_ = presentedAt_ + charTime_;
      return;
    }
    if (serviceOwed_ && serviceOwed_()) {
      inboundNext_ = now + charTime_;
      return;
    }
  }
  const RxByte b = inbound_.front();
  inbound_.pop_front();
  Receive(b, now);
  if (paced_ && !inbound_.empty()) inboundNext_ = t + charTime_;
}

void UartChip::Receive(RxByte b, int64_t t) {
  ++inputChanges_;
  rxActivity_ = t;
  ++received_;
  if (rx_.size() < RxCapacity()) {
    const bool wasEmpty = rx_.empty();
    rx_.push_back(b);
    presentedAt_ = t;
    if (!FifoMode() || wasEmpty) LatchTopErrors();
    return;
  }
  lsrErrors_ |= kLsrOe;
  if (!FifoMode()) {
    // The new character replaces the one the driver did not read.
    rx_.back() = b;
    presentedAt_ = t;
    lsrErrors_ |= b.errors;
    rx_.back().errors = 0;
  }
}

void UartChip::LatchTopErrors() {
  if (rx_.empty()) return;
  lsrErrors_ |= rx_.front().errors;
  rx_.front().errors = 0;
}

}  // namespace pc::uart
