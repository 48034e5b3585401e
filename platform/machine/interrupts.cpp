// The CPU's side of interrupts: the interrupt flag as a lock, the two
// cascaded controllers on the bus, the request lines, and the thread that
// plays the CPU's acknowledge cycle and runs the installed handler.
//
// One mutex guards the flag and the controllers. It is only ever held for a
// few instructions, never while a handler, a device or the foreground's
// critical section runs: "interrupts disabled" is the flag's owner, not the
// mutex.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/clock/events.h"
#include "platform/machine/machine.h"
#include "platform/machine/pic8259.h"
#include "platform/machine/vectors.h"

namespace pc::machine {
namespace {

constexpr uint16_t kMasterCommand = 0x20;
constexpr uint16_t kSlaveCommand = 0xA0;
constexpr uint8_t kMasterVectors = 0x08;
constexpr uint8_t kSlaveVectors = 0x70;
constexpr int kCascadeInput = 2;
// After the BIOS: only the timer and the keyboard enabled.
constexpr uint8_t kMasterMaskAtBoot = 0xFC;
constexpr uint8_t kSlaveMaskAtBoot = 0xFF;
constexpr uint8_t kEoi = 0x20;

struct Cpu {
  std::mutex m;
  std::condition_variable irqCv;   // the interrupt thread waits here
  std::condition_variable flagCv;  // threads waiting to disable interrupts
  bool flagHeld = false;
  int flagWaiters = 0;
  int servingIrq = -1;  // the IRQ whose handler the interrupt thread is running
  uint64_t delivered = 0;  // handlers run so far
  Pic8259 master{kMasterVectors, kMasterMaskAtBoot};
  Pic8259 slave{kSlaveVectors, kSlaveMaskAtBoot};
  std::thread thread;
  bool running = false;
  bool stop = false;
  bool powered = false;
};

// Never destroyed: a program that leaves through exit() stops the thread in
// an exit handler, and nothing may pull the state from under it before.
Cpu& C() {
  static Cpu* cpu = new Cpu;
  return *cpu;
}

thread_local bool tHoldsFlag = false;
thread_local bool tIsInterruptThread = false;

void UpdateCascade(Cpu& c) { c.master.SetCascadeRequest(c.slave.Pending() >= 0); }

bool DeliverableLocked(Cpu& c) { return c.master.Pending() >= 0; }

// Wakes whoever can act on the controllers' new state.
void WakeLocked(Cpu& c) {
  if (!c.flagHeld && DeliverableLocked(c)) c.irqCv.notify_one();
  if (c.flagWaiters > 0) c.flagCv.notify_all();
}

// The acknowledge cycle: the request moves to in-service on the controllers
// that take part; returns the vector and the IRQ.
uint8_t AcknowledgeLocked(Cpu& c, int& irq) {
  const int line = c.master.Pending();
  c.master.Acknowledge(line);
  if (line == kCascadeInput && c.slave.Pending() >= 0) {
    const int sl = c.slave.Pending();
    c.slave.Acknowledge(sl);
    UpdateCascade(c);
    irq = 8 + sl;
    return c.slave.VectorFor(sl);
  }
  irq = line;
  return c.master.VectorFor(line);
}

void InterruptThread() {
  Cpu& c = C();
  tIsInterruptThread = true;
  std::unique_lock<std::mutex> lk(c.m);
  for (;;) {
    c.irqCv.wait(lk, [&] { return c.stop || (!c.flagHeld && DeliverableLocked(c)); });
    if (c.stop) break;
    int irq = 0;
    const uint8_t vector = AcknowledgeLocked(c, irq);
    c.servingIrq = irq;
    c.flagHeld = true;
    tHoldsFlag = true;
    lk.unlock();

    const InterruptHandler handler = GetVector(vector);
    if (handler && handler != &UnexpectedInterrupt) {
      handler();
    } else {
      if (irq >= 8) Out(kSlaveCommand, kEoi);
      Out(kMasterCommand, kEoi);
    }

    lk.lock();
    ++c.delivered;
    c.servingIrq = -1;
    c.flagHeld = false;
    tHoldsFlag = false;
    if (c.flagWaiters > 0) c.flagCv.notify_all();
    lk.unlock();
    events::Notify();  // the foreground's polls may now see what the handler did
    lk.lock();
  }
}

// The two controllers on the bus.
class PicPorts final : public IoDevice {
 public:
  uint8_t ReadPort(uint16_t port) override {
    Cpu& c = C();
    std::lock_guard<std::mutex> g(c.m);
    return Controller(c, port).Read(port & 1);
  }
  void WritePort(uint16_t port, uint8_t value) override {
    Cpu& c = C();
    std::lock_guard<std::mutex> g(c.m);
    Controller(c, port).Write(port & 1, value);
    UpdateCascade(c);
    WakeLocked(c);
  }

 private:
  static Pic8259& Controller(Cpu& c, uint16_t port) { return port >= kSlaveCommand ? c.slave : c.master; }
};

PicPorts& ThePicPorts() {
  static PicPorts ports;
  return ports;
}

void PowerOnControllersLocked(Cpu& c) {
  c.master.PowerOn(kMasterVectors, kMasterMaskAtBoot);
  c.slave.PowerOn(kSlaveVectors, kSlaveMaskAtBoot);
  c.master.SetCascadeLine(kCascadeInput);
  UpdateCascade(c);
}

}  // namespace

bool DisableInterrupts() {
  if (tHoldsFlag) return false;
  Cpu& c = C();
  std::unique_lock<std::mutex> lk(c.m);
  // Like STI on a real CPU, giving the flag back lets a pending interrupt in
  // before the foreground can take it again; but one is enough, so that an
  // interrupt that keeps coming back does not starve the foreground.
  const uint64_t seen = c.delivered;
  ++c.flagWaiters;
  c.flagCv.wait(lk, [&] {
    return !c.flagHeld && (c.delivered != seen || !(c.running && !c.stop && DeliverableLocked(c)));
  });
  --c.flagWaiters;
  c.flagHeld = true;
  tHoldsFlag = true;
  return true;
}

void RestoreInterrupts(bool wereEnabled) {
  // A handler cannot let interrupts in: there is one interrupt thread and it
  // is busy running that handler.
  if (!wereEnabled || !tHoldsFlag || tIsInterruptThread) return;
  Cpu& c = C();
  std::lock_guard<std::mutex> g(c.m);
  c.flagHeld = false;
  tHoldsFlag = false;
  WakeLocked(c);
}

bool InterruptsEnabled() { return !tHoldsFlag; }

void SetIrqLine(int irq, bool high) {
  if (irq < 0 || irq > 15) return;
  Cpu& c = C();
  std::lock_guard<std::mutex> g(c.m);
  // On the AT bus the old IRQ 2 pin is wired to the second controller's IRQ 9.
  if (irq == kCascadeInput) irq = 9;
  if (irq < 8) c.master.SetInput(irq, high);
  else c.slave.SetInput(irq - 8, high);
  UpdateCascade(c);
  WakeLocked(c);
}

bool IrqInProgress(int irq) {
  if (irq < 0 || irq > 15) return false;
  Cpu& c = C();
  std::lock_guard<std::mutex> g(c.m);
  if (irq == kCascadeInput) irq = 9;
  if (c.servingIrq == irq) return true;  // its handler is still running, EOI or not
  auto owed = [](const Pic8259& pic, int line) {
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    return (pic.InService() & bit) || ((pic.Requests() & bit) && !(pic.Mask() & bit));
  };
  if (irq < 8) return owed(c.master, irq);
  return owed(c.slave, irq - 8) && owed(c.master, kCascadeInput);
}

void Init() {
  Cpu& c = C();
  {
    std::lock_guard<std::mutex> g(c.m);
    if (!c.powered) {
      PowerOnControllersLocked(c);
      c.powered = true;
    }
  }
  // Outside the lock: a bus access holds the bus, then this lock.
  AttachDevice(kMasterCommand, 2, &ThePicPorts());
  AttachDevice(kSlaveCommand, 2, &ThePicPorts());
  std::lock_guard<std::mutex> g(c.m);
  if (c.running) return;
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(Shutdown); });
  c.stop = false;
  c.running = true;
  c.thread = std::thread(InterruptThread);
}

void Shutdown() {
  Cpu& c = C();
  std::thread t;
  {
    std::lock_guard<std::mutex> g(c.m);
    if (!c.running) return;
    c.stop = true;
    c.running = false;
    c.irqCv.notify_all();
    c.flagCv.notify_all();
    t = std::move(c.thread);
  }
  // A handler that ends the program cannot wait for its own thread.
  if (t.get_id() == std::this_thread::get_id()) t.detach();
  else if (t.joinable()) t.join();
}

void ResetForTest() {
  Cpu& c = C();
  std::unique_lock<std::mutex> lk(c.m);
  if (tHoldsFlag && !tIsInterruptThread) {
    c.flagHeld = false;
    tHoldsFlag = false;
  }
  // A handler still running finishes first.
  ++c.flagWaiters;
  c.flagCv.wait(lk, [&] { return !c.flagHeld; });
  --c.flagWaiters;
  PowerOnControllersLocked(c);
  ResetVectors();
  lk.unlock();
  AttachDevice(kMasterCommand, 2, &ThePicPorts());
  AttachDevice(kSlaveCommand, 2, &ThePicPorts());
}

uint8_t PicMask(int controller) {
  Cpu& c = C();
  std::lock_guard<std::mutex> g(c.m);
  return (controller ? c.slave : c.master).Mask();
}

uint8_t PicInService(int controller) {
  Cpu& c = C();
  std::lock_guard<std::mutex> g(c.m);
  return (controller ? c.slave : c.master).InService();
}

uint8_t PicRequests(int controller) {
  Cpu& c = C();
  std::lock_guard<std::mutex> g(c.m);
  return (controller ? c.slave : c.master).Requests();
}

}  // namespace pc::machine
