// The CGA's status register as a device on the I/O bus.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/machine/machine.h"

namespace pc::bios {

class CgaStatusDevice final : public pc::machine::IoDevice {
 public:
  uint8_t ReadPort(uint16_t port) override;
  void WritePort(uint16_t port, uint8_t value) override {}  // read-only

  uint8_t Status();

 private:
  std::atomic<int64_t> readNanos_{0};  // bus time spent on reads so far
};

CgaStatusDevice& TheCgaStatus();

}  // namespace pc::bios
