// The I/O port bus: a 64K map of port numbers to the devices that claimed
// them. Dispatch holds the map shared, so a device cannot be detached while
// one of its handlers is running.
#include <array>
#include <mutex>
#include <shared_mutex>

#include "platform/machine/machine.h"

namespace pc::machine {
namespace {

constexpr uint8_t kOpenBus = 0xFF;  // nothing drives the data lines

struct Bus {
  std::shared_mutex m;
  std::array<IoDevice*, 0x10000> devices{};
};

Bus& TheBus() {
  static Bus bus;
  return bus;
}

}  // namespace

void AttachDevice(uint16_t first, uint16_t count, IoDevice* dev) {
  Bus& bus = TheBus();
  std::unique_lock<std::shared_mutex> lk(bus.m);
  for (uint32_t p = first; p < static_cast<uint32_t>(first) + count && p < 0x10000; ++p) bus.devices[p] = dev;
}

void DetachDevice(IoDevice* dev) {
  Bus& bus = TheBus();
  std::unique_lock<std::shared_mutex> lk(bus.m);
  for (IoDevice*& d : bus.devices)
    if (d == dev) d = nullptr;
}

// An interrupt the access raises is taken after it, with the bus let go.
uint8_t In(uint16_t port) {
  DeviceContext access;
  Bus& bus = TheBus();
  std::shared_lock<std::shared_mutex> lk(bus.m);
  IoDevice* dev = bus.devices[port];
  return dev ? dev->ReadPort(port) : kOpenBus;
}

void Out(uint16_t port, uint8_t value) {
  DeviceContext access;
  Bus& bus = TheBus();
  std::shared_lock<std::shared_mutex> lk(bus.m);
  if (IoDevice* dev = bus.devices[port]) dev->WritePort(port, value);
}

}  // namespace pc::machine
