#include "platform/uart/device.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/events.h"
#include "platform/posix/short_slice.h"
#include "platform/trace/trace.h"
#include "platform/uart/poll_set.h"
#include "platform/uart/trace_points.h"

namespace pc::uart {
namespace {

// The device whose worker the calling thread is. The handlers it runs (in
// its replay and as it applies the line's changes) access the registers at
// the time the chip has reached, with no clock read; only this thread moves
// the chip across events, so a handler of its that waits on the line
// status moves it on itself.
thread_local const UartDevice* tWorkerOf = nullptr;

using std::chrono::steady_clock;

// Bytes from the line waiting for the receiver before the worker stops
// reading (the sender then meets the kernel's flow control).
constexpr size_t kInboundLimit = 65536;
constexpr size_t kWriteChunk = 4096;
// How long the end of the program waits for the line to take the last bytes.
constexpr auto kDrainLimit = std::chrono::seconds(2);

}  // namespace

UartDevice::UartDevice(const PortSetting& setting, std::unique_ptr<Line> line)
    : setting_(setting),
      line_(std::move(line)),
      callerAddress_(line_ ? line_->PeerAddress() : std::string()),
      chip_(setting.model, setting.pace, setting.divisor) {
  const int irq = setting.irq;
  chip_.SetServiceOwed([irq] { return machine::IrqInProgress(irq); });
  const int64_t now = Now();
  chipTime_ = now;
  // Two batches: the driver, told early that THR is free, has refilled it
  // before the character in the shift register has left, however late in a
  // batch its ring ran dry.
  if (setting.pace) chip_.SetTransmitLead(2 * kBatchNs);
  // The BBS hands its line over with DTR and RTS up and the modem's inputs
  // settled: no change bits are waiting at power-on.
  chip_.Write(reg::kMcr, reg::kMcrDtr | reg::kMcrRts, now);
  chipInputs_ = line_->ModemInputs();
  chip_.SetLineInputs(chipInputs_);
  chip_.Read(reg::kMsr, now);
}

UartDevice::~UartDevice() { Stop(); }

int64_t UartDevice::Now() const { return clock::MachineMicros() * 1000; }

void UartDevice::Start() {
  if (started_) return;
  started_ = true;
  machine::AttachDevice(setting_.base, 8, this);
  worker_ = std::thread([this] { Worker(); });
}

void UartDevice::Stop() {
  if (!started_) return;
  started_ = false;
  {
    // On a PC the chip goes on sending after the program has ended.
    std::unique_lock<machine::ShortLock> lk(m_);
    draining_ = true;
    WakeWorkerLocked();
    drainedCv_.wait_until(lk, steady_clock::now() + kDrainLimit, [this] { return drained_; });
  }
  stop_.store(true);
  {
    std::lock_guard<machine::ShortLock> g(m_);
    woken_ = false;
    WakeWorkerLocked();
  }
  if (worker_.joinable()) worker_.join();
  machine::DetachDevice(this);
  {
    std::lock_guard<machine::ShortLock> g(m_);
    if (irq_) machine::SetIrqLine(setting_.irq, false);
    irq_ = false;
  }
  line_->Close();
}

// ---- the bus side ------------------------------------------------------------

uint8_t UartDevice::ReadPort(uint16_t port) {
  const int offset = (port - setting_.base) & 7;
  uint8_t v;
  bool unchanged = false;
  bool taken = false;
  {
    std::unique_lock<machine::ShortLock> g(m_);
    while (machine::InterruptComesFirst()) {
      g.unlock();
      machine::TakeInterrupts();
      g.lock();
    }
    const uint64_t takenBefore = chip_.Taken();
    if (offset == reg::kLsr && lsrRepeats_ > 0) {
      // A driver waits on the line status (for THRE, with the transmitter
      // busy). A transmitter held by a line that takes nothing shifts the
      // character out regardless, or the wait would never end; on the
      // worker, the one thread that moves the chip across its events, the
      // wait moves it on to its next event, as the character time passes.
      if (chip_.NextEvent() == UartChip::kNever) chip_.MakeRoomForOne();
      if (tWorkerOf == this) chipTime_ = std::max(chipTime_, std::min(chip_.NextEvent(), Now()));
    }
    v = chip_.Read(offset, AccessTimeLocked());
    taken = chip_.Taken() != takenBefore;
    if (offset == reg::kLsr) {
      unchanged = v == lastLsr_;
      lastLsr_ = v;
      lsrRepeats_ = unchanged ? lsrRepeats_ + 1 : 0;
    }
    AfterChangeLocked();
  }
  // The door takes one received byte from its driver per pass of its key
  // poll: each byte the driver takes buys a pass, whichever thread ran the
  // handler and however fast the line brought the bytes.
  if (taken) machine::DeliveryBatch::News(1);
  // A driver spinning on the line status (waiting for THRE, or for a
  // character) blocks here until the worker changes something. Not with
  // interrupts disabled: a handler or a critical section only ever waits a
  // character time, and must not wait longer.
  if (unchanged && machine::InterruptsEnabled()) events::IdlePoll();
  return v;
}

void UartDevice::WritePort(uint16_t port, uint8_t value) {
  std::unique_lock<machine::ShortLock> g(m_);
  while (machine::InterruptComesFirst()) {
    g.unlock();
    machine::TakeInterrupts();
    g.lock();
  }
  chip_.Write((port - setting_.base) & 7, value, AccessTimeLocked());
  AfterChangeLocked();
}

std::string UartDevice::TraceAccess(uint16_t port, bool write, uint8_t value) {
  bool latch;
  {
    std::lock_guard<machine::ShortLock> g(m_);
    latch = chip_.DivisorLatchSelected();
  }
  return DescribeAccess(setting_.com, port, (port - setting_.base) & 7, latch, write, value);
}

// An untimed chip goes by the worker's last look at the clock, and so do
// the worker's own handlers.
inline int64_t UartDevice::AccessTimeLocked() {
  if (!chip_.Timed() || tWorkerOf == this) return chipTime_;
  return TimedAccessLocked();
}

int64_t UartDevice::TimedAccessLocked() {
  const int64_t now = Now();
  if (now <= chipTime_) return chipTime_;
  if (chip_.NextEvent() > now) {
    chipTime_ = now;  // nothing falls due on the way
  } else if (!workerAwake_ && workerDeadline_ > now) {
    // Someone looks at a chip whose events wait for the worker's batch:
    // bring the replay forward.
    WakeWorkerLocked();
  }
  return chipTime_;
}

void UartDevice::UpdateIrqLocked() {
  const bool level = chip_.IrqOutput();
  if (level == irq_) return;
  irq_ = level;
  machine::SetIrqLine(setting_.irq, level);
}

void UartDevice::AfterChangeLocked() {
  UpdateIrqLocked();
  // Awake, or woken, it looks at everything before it sleeps again.
  if (workerAwake_ || woken_) return;
  if (chip_.NextEvent() < workerDeadline_) return WakeWorkerLocked();
  // When the line is written next moves only with the bytes waiting for it.
  if (chip_.OutboundSize() != workerOutbound_) {
    workerOutbound_ = chip_.OutboundSize();
    if (WriteAtLocked() < workerDeadline_) return WakeWorkerLocked();
  }
  if (chip_.PinsVersion() != workerPinsVersion_) {
    workerPinsVersion_ = chip_.PinsVersion();
    if (!(chip_.Pins() == workerPins_)) WakeWorkerLocked();
  }
}

// When the line should next be written: a paced line once a batch while
// its transmitter stays busy (the first byte after a quiet spell at its own
// time), a line without pacing as soon as half the outbound queue is full,
// else after a moment's gathering.
int64_t UartDevice::WriteAtLocked() const {
  if (lineFull_ || chip_.Outbound().empty()) return UartChip::kNever;
  if (draining_) return INT64_MIN;
  const int64_t first = chip_.OutboundNextAt();
  if (first == INT64_MIN) return INT64_MIN;  // the chip hurries its last bytes out
  if (!setting_.pace) {
    if (chip_.Outbound().size() >= UartChip::kOutboundLimit / 2) return INT64_MIN;
    return std::max(first, lastWriteAt_ + kGatherNs);
  }
  // A byte that starts after the line fell quiet begins a new run: it goes
  // at its own time. The rest of the run's first batch goes every
  // millisecond, what follows once a batch.
  if (NewRunLocked()) return first;
  const int64_t every = first < runStart_ + kBatchNs ? kRunStartNs : kBatchNs;
  return std::max(first, lastWriteAt_ + every);
}

// The bytes of one run follow each other a character time apart; the
// oldest unwritten one begins a new run when it does not follow the last
// one written.
bool UartDevice::NewRunLocked() const {
  const int64_t c = chip_.CharTime();
  // Written as a sum: a hurrying chip's bytes are due at INT64_MIN.
  return chip_.OutboundNextAt() > lastByteAt_ + c + c / 2;
}

void UartDevice::WakeWorkerLocked() {
  if (woken_) return;
  woken_ = true;
  wake_.Wake();
}

// ---- the worker ----------------------------------------------------------------

// Replays the chip's timeline up to the present, one event at a time, each
// event's interrupt taken (by this thread, when the flag is free) before the
// next; returns how many events it crossed. A chip whose events come at
// once (pace=off) is left for the next round after a long run of them.
int UartDevice::CatchUp() {
  constexpr int kMostSteps = 4096;
  // How long the replay waits for a handler held off by the foreground's
  // critical section: they last microseconds, and the next event must not
  // find the last one unserved. A foreground that waits for the chip with
  // interrupts off gets its events after this.
  constexpr auto kServiceWait = std::chrono::microseconds(200);
  int steps = 0;
  bool owed = false;
  for (;;) {
    if (owed) machine::AwaitService(setting_.irq, kServiceWait);
    owed = false;
    machine::DeviceContext dc;  // the interrupt is taken as the lock is let go
    std::lock_guard<machine::ShortLock> g(m_);
    const int64_t now = Now();
    if (draining_) {
      // On a PC the chip goes on sending after the program has ended.
      chipTime_ = std::max(chipTime_, now);
      chip_.FinishTransmitting(chipTime_);
      UpdateIrqLocked();
      return steps;
    }
    const int64_t next = chip_.NextEvent();
    if (next > now || steps >= kMostSteps) {
      if (next > now) chipTime_ = std::max(chipTime_, now);
      chip_.Advance(chipTime_);
      UpdateIrqLocked();
      return steps;
    }
    chipTime_ = std::max(chipTime_, next);
    chip_.Advance(chipTime_);
    UpdateIrqLocked();
    ++steps;
    owed = irq_;
  }
}

// What the worker carries from one pass to the next.
struct UartDevice::WorkerLoop {
  std::vector<RxByte> rx;    // arrived from the line, for the chip
  std::string out;           // the chip's bytes offered to the line
  uint32_t pinsVersion = 0;  // the chip's pins version when they were taken
  LinePins applied;          // what the line was last told
  bool pinsApplied = false;
  // What the chip was told at power-on: a change the line made since, before
  // this thread first looked, is a change all the same.
  uint8_t inputs = 0;
  uint64_t changesNotified = 0;
  uint64_t inputChangesNotified = 0;
  steady_clock::time_point nextWatch = steady_clock::now();
};

// What a pass leaves the worker to sleep on.
struct UartDevice::SleepPlan {
  int64_t deadline = UartChip::kNever;
  int64_t machineNow = 0;
  bool wantOutput = false;
  bool inboundFull = false;
  bool pinsMoved = false;
  uint64_t changes = 0;
  uint64_t inputChanges = 0;
  bool transmitting = false;  // the driver's transmit interrupt is on
};

namespace {

void PrepareWorkerThread() {
  // A write to a pipe whose reader is gone reports EPIPE here instead of
  // ending the program.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // Character times are tens of microseconds; the default timer slack of
  // 50 us would make every one of them late.
  prctl(PR_SET_TIMERSLACK, 1000UL);
  // A received byte is handed on, and an echo written, within microseconds
  // of the wake: behind another task's slice it would wait milliseconds.
  posix::AskForShortSlice();
}

}  // namespace

void UartDevice::Worker() {
  PrepareWorkerThread();
  tWorkerOf = this;
  WorkerLoop w;
  w.inputs = chipInputs_;
  while (!stop_.load()) {
    // Everything this pass did is one notification for the foreground's
    // polls, given before the worker sleeps.
    std::optional<machine::DeliveryBatch> batch;
    batch.emplace();
    {
      std::lock_guard<machine::ShortLock> g(m_);
      // From here on a change the worker must act on wakes it again.
      woken_ = false;
      workerAwake_ = true;
    }
    const int steps = CatchUp();
    const LinePins pins = TakeForLine(w);
    const size_t written = PassToLine(w, pins);
    const SleepPlan plan = EndPass(w, pins, written, steps);
    if (plan.changes != w.changesNotified || written > 0) {
      // A pass that only sent wakes no wait that sends nothing (the door's
      // key poll, while its menu goes out), and a wait for the transmit
      // buffer to empty only when the driver let the transmitter go idle.
      if (plan.inputChanges != w.inputChangesNotified) machine::DeliveryBatch::News(1);
      else machine::DeliveryBatch::OnlyOutput(!plan.transmitting);
      w.changesNotified = plan.changes;
      w.inputChangesNotified = plan.inputChanges;
    }
    batch.reset();
    SleepOnLine(w, plan);
  }
}

// Hands the chip what the line delivered and takes what the line is to be
// sent; returns the pins the line is to show.
LinePins UartDevice::TakeForLine(WorkerLoop& w) {
  if (!w.rx.empty() && trace::On(trace::kLine)) [[unlikely]]
    TraceLineRead(setting_.com, w.rx);
  machine::DeviceContext dc;
  std::lock_guard<machine::ShortLock> g(m_);
  if (!w.rx.empty()) {
    // Arrived now: each character still takes its character time to come in.
    chip_.FromLine(w.rx.data(), w.rx.size(), chipTime_);
    w.rx.clear();
  }
  UpdateIrqLocked();
  const LinePins pins = chip_.Pins();
  // Before the pins change (a hang-up, a break, a new speed) the line gets
  // every byte sent before it, at once; what was sent after it goes at its
  // own time once the line has the new pins. (A menu that follows the
  // door's setting of the line speed must not arrive as a burst and a
  // pause because the worker applied the speed late.)
  size_t due = chip_.OutboundDue(chipTime_);
  if (draining_) due = chip_.OutboundSize();
  else if (w.pinsApplied && !(pins == w.applied)) due = chip_.OutboundBeforePins();
  w.out.assign(std::as_const(chip_).Outbound(), 0, std::min(due, kWriteChunk));
  w.pinsVersion = chip_.PinsVersion();
  return pins;
}

// Writes what was taken, then gives the line the pins; returns how many
// bytes it took.
size_t UartDevice::PassToLine(WorkerLoop& w, const LinePins& pins) {
  size_t written = 0;
  if (!w.out.empty() || line_->HasOwnOutput())
    written = line_->Write(reinterpret_cast<const uint8_t*>(w.out.data()), w.out.size());
  if (written > 0 && trace::On(trace::kLine)) [[unlikely]]
    TraceLineWrite(setting_.com, w.out, written);
  if (!w.pinsApplied || !(pins == w.applied)) {
    line_->SetPins(pins);
    w.applied = pins;
    w.pinsApplied = true;
  }
  return written;
}

// The chip's side of the pass: what the line took leaves the outbound
// queue, the line's modem inputs reach the chip, and the next deadline is
// set down where a change will look for it.
UartDevice::SleepPlan UartDevice::EndPass(WorkerLoop& w, const LinePins& pins, size_t written, int steps) {
  machine::DeviceContext dc;
  std::lock_guard<machine::ShortLock> g(m_);
  SleepPlan plan;
  const int64_t now = AccessTimeLocked();
  if (written > 0) {
    if (NewRunLocked()) runStart_ = chip_.OutboundNextAt();
    lastByteAt_ = chip_.OutboundAt(written - 1);
    chip_.Outbound().erase(0, written);
    chip_.OutboundDrained(now);
    lastWriteAt_ = now;
  }
  lineFull_ = written < w.out.size();
  // A modem drops carrier after the last byte it received: while bytes
  // that came before the hang-up are still coming in, the carrier stays.
  const uint8_t in = line_->ModemInputs();
  const bool carrierFalls = (w.inputs & reg::kMsrDcd) && !(in & reg::kMsrDcd);
  if (in != w.inputs && !(carrierFalls && chip_.StillReceiving())) {
    w.inputs = in;
    chip_.SetLineInputs(in);
  }
  chip_.Advance(now);
  UpdateIrqLocked();
  int64_t deadline = chip_.NextEvent();
  // A chip that stays busy is looked at once a batch, not once a
  // character; one that has just started gets its first event on time.
  if (setting_.pace && steps > 0 && deadline != UartChip::kNever) deadline = std::max(deadline, now + kBatchNs);
  deadline = std::min(deadline, WriteAtLocked());
  plan.deadline = deadline;
  plan.machineNow = now;
  workerDeadline_ = deadline;
  workerWatchesOutput_ = lineFull_;
  workerPins_ = pins;
  workerPinsVersion_ = w.pinsVersion;
  workerOutbound_ = chip_.OutboundSize();
  // Pins changed while this pass was under way are applied next pass.
  plan.pinsMoved = !(chip_.Pins() == pins);
  workerAwake_ = false;
  plan.wantOutput = workerWatchesOutput_ || line_->HasOwnOutput();
  plan.inboundFull = chip_.InboundWaiting() >= kInboundLimit;
  plan.changes = chip_.Changes();
  plan.inputChanges = chip_.InputChanges();
  plan.transmitting = chip_.TransmitInterruptEnabled();
  if (draining_ && !drained_ && chip_.TransmitterIdle() && chip_.OutboundSize() == 0 && !line_->HasOwnOutput()) {
    drained_ = true;
    drainedCv_.notify_all();
  }
  return plan;
}

// How long the worker may sleep: until the chip's deadline, at once when
// pins wait to be applied, and no longer than the line's watch period;
// without end (nullopt) when nothing is due.
std::optional<steady_clock::duration> UartDevice::SleepTime(const WorkerLoop& w, const SleepPlan& plan,
                                                            int periodMs) const {
  std::optional<steady_clock::duration> wait;
  const auto hostNow = steady_clock::now();
  if (plan.deadline <= plan.machineNow) {
    wait = steady_clock::duration::zero();
  } else if (plan.deadline != UartChip::kNever) {
    // A manual clock moves only when a test says so; look again soon.
    if (clock::IsManual()) wait = std::chrono::milliseconds(1);
    else wait = std::max(steady_clock::duration::zero(), clock::HostTimeAt((plan.deadline + 999) / 1000) - hostNow);
  }
  if (plan.pinsMoved) wait = steady_clock::duration::zero();
  if (periodMs >= 0) {
    const auto toWatch = std::max(steady_clock::duration::zero(), w.nextWatch - hostNow);
    wait = wait ? std::min(*wait, toWatch) : toWatch;
  }
  return wait;
}

// Sleeps on the line and the wake-up until something is due, then takes
// what woke it: the line's input, its watch.
void UartDevice::SleepOnLine(WorkerLoop& w, const SleepPlan& plan) {
  const Line::WaitSet ws = line_->Wait();
  // Its wake-up, the line's input (unless the chip's inbound queue is full),
  // room for output when some waits (used at the top of the next pass), and
  // the line's own watch.
  LinePollSet p = PollSetFor(ws, !plan.inboundFull, plan.wantOutput, wake_.fd());
  const std::optional<steady_clock::duration> wait = SleepTime(w, plan, ws.periodMs);
  struct timespec ts {};
  if (wait) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wait).count();
    ts.tv_sec = ns / 1000000000;
    ts.tv_nsec = ns % 1000000000;
  }
  const int r = ppoll(p.fds, p.nfds, wait ? &ts : nullptr, nullptr);
  wakes_.fetch_add(1, std::memory_order_relaxed);
  if (r < 0) return;  // EINTR

  if (p.fds[0].revents) wake_.Drain();
  if (p.InputReady()) line_->Read(w.rx);
  bool watch = p.WatchReady();
  if (ws.periodMs >= 0 && steady_clock::now() >= w.nextWatch) {
    watch = true;
    w.nextWatch = steady_clock::now() + std::chrono::milliseconds(ws.periodMs);
  }
  if (watch) line_->Watch();
}

}  // namespace pc::uart
