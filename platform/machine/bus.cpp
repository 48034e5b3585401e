// The I/O port bus: a 64K map of port numbers to the devices that claimed
// them. The map's pages cost memory only where the machine has ports (it
// is an anonymous mapping that reads as zeros, no device, until a device
// claims a port in a page). A dispatch reads the map without a lock; each thread marks itself
// busy on the bus while it runs a device's handler, so that a device is
// detached only once no thread is inside it.
//
// The mark is a plain store. Its ordering before the read of the map is
// paid for by DetachDevice, with a memory barrier on every thread of the
// process (membarrier), instead of by every access with a locked
// instruction; where the kernel offers no such barrier, and under
// ThreadSanitizer (which cannot see it), every access pays. The kernel can
// take tens of milliseconds to register the process for the barrier (it
// waits for a grace period), so power-on does not wait for it: a thread of
// its own registers, and accesses pay until it has.
#include <linux/membarrier.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/trace/trace.h"

#if defined(__SANITIZE_THREAD__)
#define VIREO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VIREO_TSAN 1
#endif
#endif

namespace pc::machine {
namespace {

constexpr uint8_t kOpenBus = 0xFF;  // nothing drives the data lines

// A thread's mark, on a line of its own so that two threads using the bus
// at once do not contend for it. Only its thread writes it.
struct alignas(64) Accessor {
  std::atomic<uint32_t> busy{0};
};

enum Marks : int { kMarksPending, kLightMarks, kHeavyMarks };

constexpr uint32_t kPorts = 0x10000;

// The device of each port, made once and never freed, as the bus is.
class PortMap {
 public:
  PortMap() {
    void* p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    slots_ = p != MAP_FAILED ? static_cast<IoDevice**>(p) : new IoDevice*[kPorts]();
  }
  std::atomic_ref<IoDevice*> operator[](uint32_t port) const { return std::atomic_ref<IoDevice*>(slots_[port]); }

 private:
  // One device pointer a port.
  static constexpr size_t kBytes = kPorts * sizeof(std::atomic_ref<IoDevice*>::value_type);
  IoDevice** slots_;
};

struct Bus {
  Bus() {
#ifdef VIREO_TSAN
    marks.store(kHeavyMarks);
#else
    std::thread([this] { RegisterForBarrier(); }).detach();
#endif
  }
  // Registers the process for the barrier once; whoever comes first (the
  // registering thread, or a detach that cannot wait) sets the answer.
  Marks RegisterForBarrier() {
    const bool ok = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    int expected = kMarksPending;
    marks.compare_exchange_strong(expected, ok ? kLightMarks : kHeavyMarks);
    return static_cast<Marks>(marks.load());
  }
  PortMap devices;
  std::mutex m;  // attach, detach, the claimed span and the list of accessors
  // The ports any device has claimed lie in [lowest, highest].
  uint32_t lowest = kPorts, highest = 0;
  std::vector<Accessor*> accessors;
  // Light only once the process is registered: a detach then always has
  // the barrier to pay for them.
  std::atomic<int> marks{kMarksPending};
};

std::atomic<Bus*> gBus{nullptr};

Bus& MakeBus() {
  static Bus* bus = new Bus;  // never destroyed: threads may outlive statics
  gBus.store(bus, std::memory_order_release);
  return *bus;
}

inline Bus& TheBus() {
  Bus* bus = gBus.load(std::memory_order_acquire);
  return bus ? *bus : MakeBus();
}

// Registered on the thread's first bus access, removed when it ends.
struct ThreadAccessor {
  ThreadAccessor() {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> g(bus.m);
    bus.accessors.push_back(&mark);
  }
  ~ThreadAccessor() {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> g(bus.m);
    std::erase(bus.accessors, &mark);
  }
  Accessor mark;
};

thread_local Accessor* tMark = nullptr;

Accessor& Register() {
  thread_local ThreadAccessor t;
  tMark = &t.mark;
  return t.mark;
}

inline Accessor& Mine() { return tMark ? *tMark : Register(); }

// Marks the calling thread busy on the bus for one dispatch.
class Dispatch {
 public:
  explicit Dispatch(const Bus& bus) : a_(Mine()) {
    const uint32_t n = a_.busy.load(std::memory_order_relaxed) + 1;
    if (bus.marks.load(std::memory_order_relaxed) == kLightMarks) {
      a_.busy.store(n, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);  // the mark before the read of the map
    } else {
      a_.busy.store(n, std::memory_order_seq_cst);
    }
  }
  ~Dispatch() { a_.busy.store(a_.busy.load(std::memory_order_relaxed) - 1, std::memory_order_release); }

 private:
  Accessor& a_;
};

// A traced access, after it: a uart line where the device names it, else a
// bus line.
[[gnu::noinline, gnu::cold]] void TraceAccess(IoDevice* dev, uint16_t port, bool write, uint8_t value) {
  if (dev && trace::On(trace::kUart)) {
    if (std::string text = dev->TraceAccess(port, write, value); !text.empty()) return trace::Write(trace::kUart, text);
  }
  if (trace::On(trace::kBus))
    trace::Write(trace::kBus,
                 (write ? "out " : "in  ") + trace::Hex(port, 4) + (write ? " <- " : " = ") + trace::Hex(value));
}

}  // namespace

namespace {

// A device has left the map (its entries cleared or claimed by another):
// waits until no thread that may have read it from the map is still
// inside. Every thread's mark made before it read the old entry is seen
// here; one that reads the map from now on finds the device gone.
void WaitForAccessorsLocked(Bus& bus, const Accessor* self) {
  // An access that made a light mark did so after the registration ended,
  // so the barrier is there to pay for it.
  Marks marks = static_cast<Marks>(bus.marks.load());
  if (marks == kMarksPending) marks = bus.RegisterForBarrier();
  if (marks == kLightMarks) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  for (Accessor* a : bus.accessors) {
    if (a == self) continue;
    while (a->busy.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
}

}  // namespace

void AttachDevice(uint16_t first, uint16_t count, IoDevice* dev) {
  Bus& bus = TheBus();
  const Accessor* self = &Mine();
  std::lock_guard<std::mutex> g(bus.m);
  bool displaced = false;
  const uint32_t end = std::min<uint32_t>(static_cast<uint32_t>(first) + count, kPorts);
  for (uint32_t p = first; p < end; ++p) {
    IoDevice* old = bus.devices[p].exchange(dev, std::memory_order_seq_cst);
    displaced = displaced || (old != nullptr && old != dev);
  }
  if (first < end) {
    bus.lowest = std::min<uint32_t>(bus.lowest, first);
    bus.highest = std::max(bus.highest, end - 1);
  }
  // A device that lost ports to another is left as by a detach, so that a
  // later detach that finds nothing of it has nothing to wait for.
  if (displaced) WaitForAccessorsLocked(bus, self);
}

void DetachDevice(IoDevice* dev) {
  Bus& bus = TheBus();
  const Accessor* self = &Mine();
  std::lock_guard<std::mutex> g(bus.m);
  bool cleared = false;
  for (uint32_t p = bus.lowest; p <= bus.highest && p < kPorts; ++p) {
    // Read first: a locked compare writes its page even when it fails.
    IoDevice* expected = dev;
    if (bus.devices[p].load(std::memory_order_relaxed) != dev) continue;
    cleared = bus.devices[p].compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst) || cleared;
  }
  // Not on the bus (never attached, detached before, or displaced): no
  // thread can have found it since it left.
  if (cleared) WaitForAccessorsLocked(bus, self);
}

// The traced accesses, apart, so that an untraced one pays only the check
// (in machine.h).
[[gnu::cold]] uint8_t TracedIn(uint16_t port) {
  DeviceContext access;
  Bus& bus = TheBus();
  Dispatch d(bus);
  IoDevice* dev = bus.devices[port].load(std::memory_order_acquire);
  const uint8_t value = dev ? dev->ReadPort(port) : kOpenBus;
  TraceAccess(dev, port, false, value);
  return value;
}

[[gnu::cold]] void TracedOut(uint16_t port, uint8_t value) {
  DeviceContext access;
  Bus& bus = TheBus();
  Dispatch d(bus);
  IoDevice* dev = bus.devices[port].load(std::memory_order_acquire);
  if (dev) dev->WritePort(port, value);
  TraceAccess(dev, port, true, value);
}

// An interrupt the access raises is taken after it, with the bus let go.
uint8_t UntracedIn(uint16_t port) {
  DeviceContext access;
  Bus& bus = TheBus();
  Dispatch d(bus);
  IoDevice* dev = bus.devices[port].load(std::memory_order_acquire);
  return dev ? dev->ReadPort(port) : kOpenBus;
}

void UntracedOut(uint16_t port, uint8_t value) {
  DeviceContext access;
  Bus& bus = TheBus();
  Dispatch d(bus);
  if (IoDevice* dev = bus.devices[port].load(std::memory_order_acquire)) dev->WritePort(port, value);
}

}  // namespace pc::machine
