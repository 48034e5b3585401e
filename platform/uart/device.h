// A simulated UART on the I/O bus: the chip's registers at its base, its
// interrupt output on an IRQ line, and a worker thread that connects the
// chip to its line back end. The worker sleeps in poll() on the line and on
// the chip's next deadline (a character finishing, one arriving, the
// receive time-out) and never spins.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/machine/machine.h"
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

  const PortSetting& Setting() const { return setting_; }

 private:
  int64_t Now() const;
  void AfterChangeLocked();
  void UpdateIrqLocked();
  void WakeWorkerLocked();
  void Worker();

  const PortSetting setting_;
  std::unique_ptr<Line> line_;
  std::mutex m_;
  UartChip chip_;
  bool irq_ = false;
  uint8_t lastLsr_ = 0;
  // What the worker went to sleep on; a change that moves any of these needs
  // it awake.
  int64_t workerDeadline_ = UartChip::kNever;
  bool workerWatchesOutput_ = false;
  LinePins workerPins_;
  bool woken_ = false;
  bool draining_ = false;
  bool drained_ = false;
  std::condition_variable drainedCv_;
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  bool started_ = false;
  std::thread worker_;
};

}  // namespace pc::uart
