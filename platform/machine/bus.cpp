// The I/O port bus: a 64K map of port numbers to the devices that claimed
// them. A dispatch reads the map without a lock; each thread marks itself
// busy on the bus while it runs a device's handler, so that a device is
// detached only once no thread is inside it.
//
// The mark is a plain store. Its ordering before the read of the map is
// paid for by DetachDevice, with a memory barrier on every thread of the
// process (membarrier), instead of by every access with a locked
// instruction; where the kernel offers no such barrier, and under
// ThreadSanitizer (which cannot see it), every access pays.
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"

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

struct Bus {
  Bus() {
#ifndef VIREO_TSAN
    lightMarks = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
  }
  std::array<std::atomic<IoDevice*>, 0x10000> devices{};
  std::mutex m;  // attach, detach and the list of accessors
  std::vector<Accessor*> accessors;
  bool lightMarks = false;  // set once, before any access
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
    if (bus.lightMarks) {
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

}  // namespace

void AttachDevice(uint16_t first, uint16_t count, IoDevice* dev) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> g(bus.m);
  for (uint32_t p = first; p < static_cast<uint32_t>(first) + count && p < 0x10000; ++p)
    bus.devices[p].store(dev, std::memory_order_seq_cst);
}

void DetachDevice(IoDevice* dev) {
  Bus& bus = TheBus();
  Accessor* self = &Mine();
  std::lock_guard<std::mutex> g(bus.m);
  for (auto& d : bus.devices) {
    IoDevice* expected = dev;
    d.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
  }
  // Every thread's mark made before it read the old entry is seen below;
  // one that reads the map from now on finds nothing there.
  if (bus.lightMarks) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  for (Accessor* a : bus.accessors) {
    if (a == self) continue;
    while (a->busy.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
}

// An interrupt the access raises is taken after it, with the bus let go.
uint8_t In(uint16_t port) {
  DeviceContext access;
  Bus& bus = TheBus();
  Dispatch d(bus);
  IoDevice* dev = bus.devices[port].load(std::memory_order_acquire);
  return dev ? dev->ReadPort(port) : kOpenBus;
}

void Out(uint16_t port, uint8_t value) {
  DeviceContext access;
  Bus& bus = TheBus();
  Dispatch d(bus);
  if (IoDevice* dev = bus.devices[port].load(std::memory_order_acquire)) dev->WritePort(port, value);
}

}  // namespace pc::machine
