// The CPU's side of interrupts: the interrupt flag as a lock, the two
// cascaded controllers on the bus, the request lines, and the acknowledge
// cycle that runs the installed handler on whichever thread may take it.
//
// One short lock guards the controllers and the waits. It is only ever held
// for a few instructions, never while a handler, a device or the
// foreground's critical section runs: "interrupts disabled" is the flag's
// owner, not the lock. The flag itself is an atomic, taken and given back
// without the lock while nobody waits for it and no request is pending. A
// thread that gives the flag back with a request pending keeps it for the
// handlers it then runs, as a CPU's STI lets the pending interrupt in
// before the next instruction.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/clock/events.h"
#include "platform/machine/machine.h"
#include "platform/machine/pic8259.h"
#include "platform/machine/short_lock.h"
#include "platform/machine/vectors.h"

namespace pc::machine {

constinit thread_local CpuThread tCpu;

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
// Handlers one thread runs in a row before it goes back to its own work:
// an interrupt that keeps coming back must not keep the foreground, or a
// device's worker, from it. The interrupt thread takes what is left over.
constexpr int kDeliveriesInARow = 64;

// About five microseconds of watching the flag before a device's replay
// sleeps until a handler has run.
constexpr int kSpinsForTheFlag = 2000;

enum class Path { kRaiser, kFlagReturn, kInterruptThread };

using Lock = std::unique_lock<ShortLock>;

struct Cpu {
  ShortLock m;
  std::condition_variable_any irqCv;     // the interrupt thread waits here
  std::condition_variable_any flagCv;    // threads waiting to disable interrupts
  std::condition_variable_any servedCv;  // devices waiting for a handler to have run
  int servedWaiters = 0;
  // The flag is taken and given back without the lock when nobody waits
  // for it and nothing is pending: a critical section costs two atomic
  // operations.
  std::atomic<bool> flagHeld{false};
  std::atomic<int> flagWaiters{0};
  std::atomic<bool> pendingHint{false};  // a request may be deliverable
  // The IRQ whose handler is running; written under the lock, read without
  // it by a device deciding whether an access must wait.
  std::atomic<int> servingIrq{-1};
  uint64_t handlersDone = 0;
  bool threadWanted = false;  // a request was left for the interrupt thread
  Pic8259 master{kMasterVectors, kMasterMaskAtBoot};
  Pic8259 slave{kSlaveVectors, kSlaveMaskAtBoot};
  std::thread thread;
  bool running = false;
  bool stop = false;
  bool powered = false;
  // Counted under the lock; read without it.
  std::atomic<uint64_t> byRaiser{0}, byFlagReturn{0}, byThread{0};
};

// Never destroyed: a program that leaves through exit() stops the thread in
// an exit handler, and nothing may pull the state from under it before.
Cpu& MachineCpu() {
  static Cpu* cpu = new Cpu;
  return *cpu;
}

thread_local int tBatchDepth = 0;
thread_local bool tNotifyOwed = false;  // a handler ran in the batch
thread_local uint32_t tBatchNews = 0;   // changes declared by the device
thread_local int tBatchOutput = 0;      // OnlyOutput: 1, and drained: 2

void UpdateCascade(Cpu& c) { c.master.SetCascadeRequest(c.slave.Pending() >= 0); }

bool DeliverableLocked(Cpu& c) { return c.master.Pending() >= 0; }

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

void CountLocked(Cpu& c, Path path) {
  std::atomic<uint64_t>& n = path == Path::kRaiser       ? c.byRaiser
                             : path == Path::kFlagReturn ? c.byFlagReturn
                                                         : c.byThread;
  n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Gives the flag back; the caller holds the lock.
void ReleaseFlagLocked(Cpu& c) {
  c.flagHeld.store(false);
  tCpu.holdsFlag = false;
  if (c.flagWaiters.load() > 0) c.flagCv.notify_all();
  if (c.threadWanted) c.irqCv.notify_one();  // a burst left to it waited for the flag
}

// Runs pending handlers on the calling thread, which holds the lock (lk)
// and no device, and the flag when `holding` says so (a thread giving it
// back); otherwise the flag is taken here. Stops when nothing is
// deliverable, when another thread holds the flag, when a thread waits to
// disable interrupts (after one handler: it runs the rest when it gives the
// flag back), or after its share, leaving the rest to the interrupt thread.
// The flag is given back at the end. True when a handler ran.
bool RunPendingLocked(Cpu& c, Lock& lk, Path path, bool holding) {
  bool ran = false;
  for (int n = 0; DeliverableLocked(c); ++n) {
    if (ran && c.flagWaiters.load() > 0) break;
    if (n == kDeliveriesInARow && path != Path::kInterruptThread) {
      c.threadWanted = true;
      c.irqCv.notify_one();
      break;
    }
    if (!holding) {
      if (c.flagHeld.exchange(true)) break;  // its holder takes the rest
      holding = true;
      tCpu.holdsFlag = true;
    }
    int irq = 0;
    const uint8_t vector = AcknowledgeLocked(c, irq);
    c.servingIrq = irq;
    tCpu.inHandler = true;
    lk.unlock();

    const InterruptHandler handler = GetVector(vector);
    if (handler && handler != &UnexpectedInterrupt) {
      handler();
    } else {
      if (irq >= 8) Out(kSlaveCommand, kEoi);
      Out(kMasterCommand, kEoi);
    }

    lk.lock();
    CountLocked(c, path);
    ran = true;
    c.servingIrq = -1;
    ++c.handlersDone;
    tCpu.inHandler = false;
    if (c.servedWaiters > 0) c.servedCv.notify_all();
  }
  if (holding) ReleaseFlagLocked(c);
  c.pendingHint.store(DeliverableLocked(c));
  return ran;
}

// The foreground's polls may now see what the handlers did. Called without
// the lock.
void HandlersRan() {
  if (tBatchDepth > 0) tNotifyOwed = true;
  else events::Notify();
}

// For the threads that go on holding the lock.
void HandlersRanLocked(Lock& lk) {
  lk.unlock();
  HandlersRan();
  lk.lock();
}

// A request became deliverable. A thread inside a device delivers it when
// it leaves; the flag's holder when it gives the flag back; any other
// thread (one that drives a line by hand) has the interrupt thread do it.
void RequestChangedLocked(Cpu& c) {
  if (!DeliverableLocked(c)) return;
  // Seen by a holder giving the flag back without the lock (the hint is
  // stored before the flag is read here, the flag before the hint there).
  c.pendingHint.store(true);
  if (tCpu.deviceDepth > 0) {
    tCpu.owed = true;
    return;
  }
  if (tCpu.holdsFlag || c.flagHeld.load()) return;
  c.threadWanted = true;
  c.irqCv.notify_one();
}

void InterruptThread() {
  Cpu& c = MachineCpu();
  Lock lk(c.m);
  for (;;) {
    c.irqCv.wait(lk, [&] { return c.stop || (c.threadWanted && !c.flagHeld.load()); });
    if (c.stop) break;
    c.threadWanted = false;
    if (RunPendingLocked(c, lk, Path::kInterruptThread, false)) HandlersRanLocked(lk);
  }
}

// The two controllers on the bus.
class PicPorts final : public IoDevice {
 public:
  uint8_t ReadPort(uint16_t port) override {
    Cpu& c = MachineCpu();
    std::lock_guard<ShortLock> g(c.m);
    return Controller(c, port).Read(port & 1);
  }
  void WritePort(uint16_t port, uint8_t value) override {
    Cpu& c = MachineCpu();
    std::lock_guard<ShortLock> g(c.m);
    Controller(c, port).Write(port & 1, value);
    UpdateCascade(c);
    RequestChangedLocked(c);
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

void DeviceContext::DeliverOwed() {
  tCpu.owed = false;
  if (tCpu.holdsFlag) return;  // delivered when the flag is given back
  Cpu& c = MachineCpu();
  Lock lk(c.m);
  const bool ran = RunPendingLocked(c, lk, Path::kRaiser, false);
  lk.unlock();
  if (ran) HandlersRan();
}

DeliveryBatch::DeliveryBatch() { ++tBatchDepth; }

DeliveryBatch::~DeliveryBatch() {
  if (--tBatchDepth > 0) return;
  const uint32_t declared = tBatchNews;
  const uint32_t news = std::max<uint32_t>(declared, tNotifyOwed ? 1 : 0);
  const int output = tBatchOutput;
  tNotifyOwed = false;
  tBatchNews = 0;
  tBatchOutput = 0;
  // The handlers of a transmitter's batch only sent; a byte the driver took
  // from a receiver was declared as news.
  if (output != 0 && declared == 0) events::NotifyOutput(output == 2);
  else events::Notify(news);
}

void DeliveryBatch::OnlyOutput(bool drained) {
  if (tBatchDepth > 0) tBatchOutput = drained ? 2 : 1;
  else events::NotifyOutput(drained);
}

void DeliveryBatch::News(uint32_t changes) {
  // Outside a batch (a handler the foreground ran as it gave the flag back)
  // the polls hear of it at once.
  if (tBatchDepth > 0) tBatchNews += changes;
  else events::Notify(changes);
}

DeliveryCounts Deliveries() {
  Cpu& c = MachineCpu();
  DeliveryCounts d;
  d.byRaiser = c.byRaiser.load(std::memory_order_relaxed);
  d.byFlagReturn = c.byFlagReturn.load(std::memory_order_relaxed);
  d.byInterruptThread = c.byThread.load(std::memory_order_relaxed);
  return d;
}

bool DisableInterrupts() {
  if (tCpu.holdsFlag) return false;
  Cpu& c = MachineCpu();
  if (!c.flagHeld.exchange(true)) {
    tCpu.holdsFlag = true;
    return true;
  }
  Lock lk(c.m);
  c.flagWaiters.fetch_add(1);
  while (c.flagHeld.exchange(true)) c.flagCv.wait(lk);
  c.flagWaiters.fetch_sub(1);
  tCpu.holdsFlag = true;
  return true;
}

void RestoreInterrupts(bool wereEnabled) {
  // A handler cannot let interrupts in: it runs its interrupt to the end.
  if (!wereEnabled || !tCpu.holdsFlag || tCpu.inHandler) return;
  Cpu& c = MachineCpu();
  bool ran = false;
  if (c.flagWaiters.load() == 0 && !c.pendingHint.load()) {
    c.flagHeld.store(false);
    tCpu.holdsFlag = false;
    // A raiser stores the hint before it looks at the flag: its request is
    // seen here, or it saw the flag free and had it delivered.
    if (c.flagWaiters.load() == 0 && !c.pendingHint.load()) return;
    Lock lk(c.m);
    if (c.flagWaiters.load() > 0) c.flagCv.notify_all();
    if (tCpu.deviceDepth == 0) ran = RunPendingLocked(c, lk, Path::kFlagReturn, false);
    else if (DeliverableLocked(c)) tCpu.owed = true;
  } else {
    Lock lk(c.m);
    if (tCpu.deviceDepth == 0 && c.flagWaiters.load() == 0) {
      // As STI does: what became pending meanwhile is taken now, the flag
      // going straight from the critical section to the handler.
      ran = RunPendingLocked(c, lk, Path::kFlagReturn, true);
    } else {
      // A thread waiting to disable interrupts may have the flag first.
      ReleaseFlagLocked(c);
      if (tCpu.deviceDepth == 0) ran = RunPendingLocked(c, lk, Path::kFlagReturn, false);
      else if (DeliverableLocked(c)) tCpu.owed = true;
    }
  }
  if (ran) HandlersRan();
}

bool OtherInterruptComesFirst() {
  const Cpu& c = MachineCpu();
  return c.pendingHint.load() || c.servingIrq.load() >= 0;
}

void TakeInterrupts() {
  if (tCpu.holdsFlag || tCpu.deviceDepth > 1) return;
  Cpu& c = MachineCpu();
  Lock lk(c.m);
  if (!c.flagHeld.load() && DeliverableLocked(c)) {
    if (RunPendingLocked(c, lk, Path::kRaiser, false)) HandlersRanLocked(lk);
    return;
  }
  c.pendingHint.store(DeliverableLocked(c));  // a hint that has gone stale costs every access
  if (c.servingIrq.load() < 0 && !c.pendingHint.load()) return;
  // A handler runs, or the flag's holder will run the pending one when it
  // gives the flag back: wait for one to end. The limit only bounds a
  // request that is masked meanwhile and so never served.
  const uint64_t done = c.handlersDone;
  ++c.servedWaiters;
  c.servedCv.wait_for(lk, std::chrono::milliseconds(1), [&] { return c.handlersDone != done; });
  --c.servedWaiters;
}

void SetIrqLine(int irq, bool high) {
  if (irq < 0 || irq > 15) return;
  Cpu& c = MachineCpu();
  std::lock_guard<ShortLock> g(c.m);
  // On the AT bus the old IRQ 2 pin is wired to the second controller's IRQ 9.
  if (irq == kCascadeInput) irq = 9;
  if (irq < 8) c.master.SetInput(irq, high);
  else c.slave.SetInput(irq - 8, high);
  UpdateCascade(c);
  if (high) RequestChangedLocked(c);
}

namespace {

bool IrqInProgressLocked(Cpu& c, int irq) {
  if (irq == kCascadeInput) irq = 9;
  if (c.servingIrq == irq) return true;  // its handler is still running, EOI or not
  auto owed = [](const Pic8259& pic, int line) {
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    return (pic.InService() & bit) || ((pic.Requests() & bit) && !(pic.Mask() & bit));
  };
  if (irq < 8) return owed(c.master, irq);
  return owed(c.slave, irq - 8) && owed(c.master, kCascadeInput);
}

}  // namespace

bool IrqInProgress(int irq) {
  if (irq < 0 || irq > 15) return false;
  Cpu& c = MachineCpu();
  std::lock_guard<ShortLock> g(c.m);
  return IrqInProgressLocked(c, irq);
}

bool AwaitService(int irq, std::chrono::microseconds limit) {
  if (irq < 0 || irq > 15) return true;
  Cpu& c = MachineCpu();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A critical section lasts a fraction of a microsecond: watch the flag a
  // moment before sleeping on it, which would cost both threads a switch.
  for (int spin = 0; spin < kSpinsForTheFlag && c.flagHeld.load(std::memory_order_relaxed); ++spin) CpuRelax();
  Lock lk(c.m);
  while (IrqInProgressLocked(c, irq)) {
    if (!c.flagHeld.load() && DeliverableLocked(c) && tCpu.deviceDepth == 0 && !tCpu.holdsFlag) {
      if (RunPendingLocked(c, lk, Path::kRaiser, false)) HandlersRanLocked(lk);
      continue;
    }
    ++c.servedWaiters;
    const bool timedOut = c.servedCv.wait_until(lk, deadline) == std::cv_status::timeout;
    --c.servedWaiters;
    if (timedOut) return !IrqInProgressLocked(c, irq);
  }
  return true;
}

void Init() {
  Cpu& c = MachineCpu();
  {
    std::lock_guard<ShortLock> g(c.m);
    if (!c.powered) {
      PowerOnControllersLocked(c);
      c.powered = true;
    }
  }
  // Outside the lock: a bus access holds the bus, then this lock.
  AttachDevice(kMasterCommand, 2, &ThePicPorts());
  AttachDevice(kSlaveCommand, 2, &ThePicPorts());
  std::lock_guard<ShortLock> g(c.m);
  if (c.running) return;
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(Shutdown); });
  c.stop = false;
  c.running = true;
  c.threadWanted = DeliverableLocked(c);
  c.thread = std::thread(InterruptThread);
}

void Shutdown() {
  Cpu& c = MachineCpu();
  std::thread t;
  {
    std::lock_guard<ShortLock> g(c.m);
    if (!c.running) return;
    c.stop = true;
    c.running = false;
    c.irqCv.notify_all();
    c.flagCv.notify_all();
    t = std::move(c.thread);
  }
  // A handler that ends the program on this thread cannot wait for it.
  if (t.get_id() == std::this_thread::get_id()) t.detach();
  else if (t.joinable()) t.join();
}

void ResetForTest() {
  Cpu& c = MachineCpu();
  Lock lk(c.m);
  if (tCpu.holdsFlag && !tCpu.inHandler) {
    c.flagHeld.store(false);
    tCpu.holdsFlag = false;
  }
  // A handler still running finishes first.
  c.flagWaiters.fetch_add(1);
  c.flagCv.wait(lk, [&] { return !c.flagHeld.load(); });
  c.flagWaiters.fetch_sub(1);
  PowerOnControllersLocked(c);
  ResetVectors();
  lk.unlock();
  AttachDevice(kMasterCommand, 2, &ThePicPorts());
  AttachDevice(kSlaveCommand, 2, &ThePicPorts());
}

uint8_t PicMask(int controller) {
  Cpu& c = MachineCpu();
  std::lock_guard<ShortLock> g(c.m);
  return (controller ? c.slave : c.master).Mask();
}

uint8_t PicInService(int controller) {
  Cpu& c = MachineCpu();
  std::lock_guard<ShortLock> g(c.m);
  return (controller ? c.slave : c.master).InService();
}

uint8_t PicRequests(int controller) {
  Cpu& c = MachineCpu();
  std::lock_guard<ShortLock> g(c.m);
  return (controller ? c.slave : c.master).Requests();
}

}  // namespace pc::machine
