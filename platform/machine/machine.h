// The PC's bus-level machinery: the I/O port bus, the CPU interrupt flag, the
// interrupt vector table, the two cascaded 8259 interrupt controllers, and
// the delivery of interrupts to installed handlers.
//
// The interrupt flag is a lock. DisableInterrupts() takes it (or, when the
// calling thread already holds it, only reports that interrupts were off);
// RestoreInterrupts() gives it back when the saved state says they were on.
// Whoever runs a handler takes the same lock first, so a handler never runs
// while the foreground has interrupts disabled, handlers never run at once,
// and code inside a handler sees interrupts disabled.
//
// Who runs a handler: as a CPU takes an interrupt between two instructions,
// the thread that makes a request deliverable runs it as soon as it is out
// of the device that raised it (the end of a bus access, the end of a
// device's DeviceContext), when the flag is free; a thread that gives the
// flag back runs what became pending while it held it. No thread is woken
// for an interrupt, except the machine's own interrupt thread for a line
// raised outside any device context (a test's own device) and for the rest
// of a burst a thread has delivered its share of.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/trace/trace.h"

namespace pc::machine {

// The calling thread's part in the CPU: whether it holds the interrupt
// flag, runs a handler, works inside a device, and owes the delivery of a
// request it made deliverable there. Read inline by the register accesses
// that ask it several times a character.
struct CpuThread {
  bool holdsFlag = false;
  bool inHandler = false;
  bool owed = false;
  int deviceDepth = 0;
};
extern constinit thread_local CpuThread tCpu;

// ---- I/O port bus ----------------------------------------------------------
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t ReadPort(uint16_t port) = 0;
  virtual void WritePort(uint16_t port, uint8_t value) = 0;
  // For VIREO_TRACE's uart lines: the access as the device names it ("COM1
  // in LSR (3FD) = 60"), asked after the access; empty for a plain bus line.
  virtual std::string TraceAccess(uint16_t /*port*/, bool /*write*/, uint8_t /*value*/) { return {}; }
};

// Claims ports [first, first + count) for the device. Unclaimed ports read
// 0xFF and ignore writes. A device's register handlers run inside a
// DeviceContext: they may raise their IRQ with their own lock held.
void AttachDevice(uint16_t first, uint16_t count, IoDevice* dev);
void DetachDevice(IoDevice* dev);

// A port access. The trace's check is made here, at the caller, so that an
// untraced access costs it one load and the bus's own code is as it was.
uint8_t UntracedIn(uint16_t port);
void UntracedOut(uint16_t port, uint8_t value);
uint8_t TracedIn(uint16_t port);
void TracedOut(uint16_t port, uint8_t value);
inline uint8_t In(uint16_t port) {
  if (trace::On(trace::kBus | trace::kUart)) [[unlikely]]
    return TracedIn(port);
  return UntracedIn(port);
}
inline void Out(uint16_t port, uint8_t value) {
  if (trace::On(trace::kBus | trace::kUart)) [[unlikely]]
    return TracedOut(port, value);
  UntracedOut(port, value);
}

// ---- CPU interrupt flag ----------------------------------------------------
// Returns true when interrupts were enabled before the call.
bool DisableInterrupts();
void RestoreInterrupts(bool wereEnabled);
inline bool InterruptsEnabled() { return !tCpu.holdsFlag; }  // for the calling thread

// For a device's register access from a thread with interrupts enabled,
// asked with the device's lock held: a request that another thread has just
// made deliverable, or a handler running on another thread, comes first, as
// a CPU takes an interrupt before its next instruction and runs no
// instruction of its own while it serves one. While it says so, the device
// lets go of its lock, calls TakeInterrupts() (which runs what is
// deliverable, or waits for a handler to end) and takes its lock again; the
// access is made once nothing comes first.
// The part of the answer for a thread that may take interrupts.
bool OtherInterruptComesFirst();
inline bool InterruptComesFirst() {
  // The flag's holder, and a device working inside another, take nothing.
  if (tCpu.holdsFlag || tCpu.deviceDepth > 1) return false;
  return OtherInterruptComesFirst();
}
void TakeInterrupts();

class CriticalSection {
 public:
  CriticalSection() : prev_(DisableInterrupts()) {}
  ~CriticalSection() { RestoreInterrupts(prev_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
  bool prev_;
};

// ---- interrupt vectors -----------------------------------------------------
using InterruptHandler = void (*)();
InterruptHandler GetVector(uint8_t number);
void SetVector(uint8_t number, InterruptHandler handler);
// What every vector holds at power-on: the BIOS's handler for an unexpected
// interrupt, which only ends the interrupt at the controllers (a null
// vector is treated the same).
void UnexpectedInterrupt();

// ---- interrupt request lines -----------------------------------------------
// A device drives its IRQ line (0 to 15). The 8259s latch a rising edge
// (edge-triggered mode, as the PC BIOS programs them). IRQ 8 to 15 reach the
// CPU through IRQ 2 of the first controller. Master vectors 08h-0Fh, slave
// 70h-77h.
void SetIrqLine(int irq, bool high);

// Marks the calling thread as working inside a device (holding its lock):
// an interrupt it makes deliverable meanwhile is delivered by this thread
// when the outermost context ends, after the device's lock is released
// (declare the context before taking the lock). Bus accesses are contexts
// of their own.
class DeviceContext {
 public:
  DeviceContext() { ++tCpu.deviceDepth; }
  ~DeviceContext() {
    if (--tCpu.deviceDepth == 0 && tCpu.owed) DeliverOwed();
  }
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

 private:
  static void DeliverOwed();
};

// A device thread that takes many interrupts in one go (a UART catching up
// with the character times that passed while it slept) tells the
// foreground's polls once, when the outermost batch ends, instead of after
// every handler. News() adds changes the foreground takes one poll pass
// each for (received bytes), so that the notification buys those passes;
// outside a batch it notifies at once.
class DeliveryBatch {
 public:
  DeliveryBatch();
  ~DeliveryBatch();
  static void News(uint32_t changes);
  // The device's part of the batch moved only its transmitter on: unless
  // other news came in the batch, it ends with events::NotifyOutput, which
  // waits that send nothing do not hear of. drained: the driver let the
  // transmitter go idle.
  static void OnlyOutput(bool drained);
  DeliveryBatch(const DeliveryBatch&) = delete;
  DeliveryBatch& operator=(const DeliveryBatch&) = delete;
};

// How many handlers each delivery path has run since power-on (tests and
// benchmarks): the thread that made the request deliverable, a thread giving
// the flag back, and the machine's interrupt thread.
struct DeliveryCounts {
  uint64_t byRaiser = 0;
  uint64_t byFlagReturn = 0;
  uint64_t byInterruptThread = 0;
};
DeliveryCounts Deliveries();

// True while the CPU owes the IRQ service: its request is latched, unmasked
// and not yet acknowledged, or it is in service, or its handler is still
// running. A UART gives its driver more time while this holds: the host
// may be slow to run a handler, a PC's CPU never is.
bool IrqInProgress(int irq);

// For a device replaying its timeline: waits, at most the limit, until the
// CPU no longer owes the IRQ service (the flag's holder runs the handler
// when it gives the flag back; a free flag is taken to run it here). False
// when the limit passed first. Call outside any device context.
bool AwaitService(int irq, std::chrono::microseconds limit);

// Powers on the bus, the controllers (all IRQs masked but the timer and the
// keyboard, as after the BIOS) and the interrupt thread. Idempotent.
void Init();
// Stops the interrupt thread (end of program, tests).
void Shutdown();

// Tests: controller state.
uint8_t PicMask(int controller);  // 0 master, 1 slave
uint8_t PicInService(int controller);
uint8_t PicRequests(int controller);
void ResetForTest();

}  // namespace pc::machine
