// The I/O port bus: a 64K map of port numbers to the devices that claimed
// them. A dispatch reads the map without a lock; each thread marks itself
// busy on the bus while it runs a device's handler, so that a device is
// detached only once no thread is inside it.
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"

namespace pc::machine {
namespace {

constexpr uint8_t kOpenBus = 0xFF;  // nothing drives the data lines

// A thread's mark, on a line of its own so that two threads using the bus
// at once do not contend for it.
struct alignas(64) Accessor {
  std::atomic<uint32_t> busy{0};
};

struct Bus {
  std::array<std::atomic<IoDevice*>, 0x10000> devices{};
  std::mutex m;  // attach, detach and the list of accessors
  std::vector<Accessor*> accessors;
};

Bus& TheBus() {
  static Bus* bus = new Bus;  // never destroyed: threads may outlive statics
  return *bus;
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

Accessor& Mine() {
  thread_local ThreadAccessor t;
  return t.mark;
}

// Marks the calling thread busy on the bus for one dispatch.
class Dispatch {
 public:
  Dispatch() : a_(Mine()) { a_.busy.fetch_add(1, std::memory_order_seq_cst); }
  ~Dispatch() { a_.busy.fetch_sub(1, std::memory_order_release); }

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
  // A thread that read the old entry is still inside the device until its
  // mark drops; one that reads the map from now on finds nothing there.
  for (Accessor* a : bus.accessors) {
    if (a == self) continue;
    while (a->busy.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
}

// An interrupt the access raises is taken after it, with the bus let go.
uint8_t In(uint16_t port) {
  DeviceContext access;
  Dispatch d;
  IoDevice* dev = TheBus().devices[port].load(std::memory_order_seq_cst);
  return dev ? dev->ReadPort(port) : kOpenBus;
}

void Out(uint16_t port, uint8_t value) {
  DeviceContext access;
  Dispatch d;
  if (IoDevice* dev = TheBus().devices[port].load(std::memory_order_seq_cst)) dev->WritePort(port, value);
}

}  // namespace pc::machine
