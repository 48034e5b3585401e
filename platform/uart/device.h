// A simulated UART on the I/O bus: the chip's registers at its base, its
// interrupt output on an IRQ line, and a worker thread that connects the
// chip to its line back end. The worker sleeps in poll() on the line and on
// the chip's next deadline (a character finishing, one arriving, the
// receive time-out) and never spins.
//
// The chip's clock is the worker's. While the transmitter or the receiver
// stays busy the worker sleeps for a batch of character times, then replays
// them: it moves the chip from one event to the next, taking the interrupt
// each one raises before the next (the handler's register accesses happen
// at that event's time), and writes what the batch sent to the line at
// once. Between events any register access moves the chip to the present;
// while events wait for the worker's replay, accesses happen at the time
// the chip has reached, so no character time is skipped or taken twice.
// The first event after an idle chip gets no batch delay: a character
// written to an idle transmitter leaves after its own character time. A
// paced transmitter runs up to two batches ahead of its line (see chip.h).
// Handlers the worker runs access the chip at the time it has reached; one
// that waits on the line status moves it on to its next event itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/machine/machine.h"
#include "platform/machine/short_lock.h"
#include "platform/posix/wake_event.h"
#include "platform/uart/chip.h"
#include "platform/uart/line.h"
#include "platform/uart/settings.h"

namespace pc::uart {

class UartDevice final : public machine::IoDevice {
 public:
  // The line must be open (and have its caller, for lines that wait).
  UartDevice(const PortSetting& setting, std::unique_ptr<Line> line);
  ~UartDevice() override;
  UartDevice(const UartDevice&) = delete;
  UartDevice& operator=(const UartDevice&) = delete;

  // Attaches the registers to the bus and starts the worker.
  void Start();
  // Stops the worker, detaches from the bus, drops the IRQ line and closes
  // the line; what the transmitter still held is sent first (for a few
  // seconds at most, should the line take nothing). Safe to call twice.
  void Stop();

  uint8_t ReadPort(uint16_t port) override;
  void WritePort(uint16_t port, uint8_t value) override;
  std::string TraceAccess(uint16_t port, bool write, uint8_t value) override;

  const PortSetting& Setting() const { return setting_; }
  // The caller's address as the line had it when the device was made.
  const std::string& CallerAddress() const { return callerAddress_; }

  // How long the worker lets a busy chip run before it catches up, in
  // machine time.
  static constexpr int64_t kBatchNs = 20000000;
  // How long a line without pacing gathers the transmitter's bytes into one
  // write once it has just written (machine time; half the chip's outbound
  // queue goes at once).
  static constexpr int64_t kGatherNs = 500000;
  // How often a paced line is written in the first batch of a run of
  // output, so that a short one (an echo, a prompt) is not spread over a
  // batch.
  static constexpr int64_t kRunStartNs = 1000000;
  // Times the worker has woken from its sleep (tests, benchmarks).
  uint64_t WorkerWakes() const { return wakes_.load(std::memory_order_relaxed); }

 private:
  int64_t Now() const;
  int64_t AccessTimeLocked();
  int64_t TimedAccessLocked();
  int64_t WriteAtLocked() const;
  bool NewRunLocked() const;
  void AfterChangeLocked();
  void UpdateIrqLocked();
  void WakeWorkerLocked();
  int CatchUp();
  // The worker's pass: the chip's timeline replayed (CatchUp), the line's
  // input handed over and its output taken, written, the bookkeeping, then
  // the sleep on the line.
  struct WorkerLoop;
  struct SleepPlan;
  void Worker();
  LinePins TakeForLine(WorkerLoop& w);
  size_t PassToLine(WorkerLoop& w, const LinePins& pins);
  SleepPlan EndPass(WorkerLoop& w, const LinePins& pins, size_t written, int steps);
  std::optional<std::chrono::steady_clock::duration> SleepTime(const WorkerLoop& w, const SleepPlan& plan,
                                                               int periodMs) const;
  void SleepOnLine(WorkerLoop& w, const SleepPlan& plan);

  const PortSetting setting_;
  std::unique_ptr<Line> line_;
  const std::string callerAddress_;
  machine::ShortLock m_;
  UartChip chip_;
  bool irq_ = false;
  uint8_t lastLsr_ = 0;
  int lsrRepeats_ = 0;                   // line status reads in a row that found it unchanged
  uint8_t chipInputs_ = 0;               // the line's modem inputs as given to the chip at power-on
  int64_t chipTime_ = 0;                 // how far the chip's timeline has run
  int64_t lastWriteAt_ = INT64_MIN / 2;  // machine time of the last line write
  int64_t lastByteAt_ = INT64_MIN / 2;   // the time of the last byte written
  int64_t runStart_ = INT64_MIN / 2;     // the time of the first byte of the run it belongs to
  bool lineFull_ = false;                // the last write left due bytes behind: wait for room
  // Between the worker's wake and its next sleep it sees every change.
  bool workerAwake_ = true;
  // What the worker went to sleep on; a change that moves any of these needs
  // it awake.
  int64_t workerDeadline_ = UartChip::kNever;
  bool workerWatchesOutput_ = false;
  LinePins workerPins_;
  // What the wake checks of the register accesses last looked at: they look
  // again only when these move.
  uint32_t workerPinsVersion_ = 0;
  size_t workerOutbound_ = 0;
  bool woken_ = false;
  bool draining_ = false;
  bool drained_ = false;
  std::condition_variable_any drainedCv_;
  posix::WakeEvent wake_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> wakes_{0};
  bool started_ = false;
  std::thread worker_;
};

}  // namespace pc::uart
