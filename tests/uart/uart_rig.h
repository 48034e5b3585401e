// A UART built from a setting string for the tests, and register access to
// it over the bus.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/machine/machine.h"
#include "platform/uart/chip.h"
#include "platform/uart/ports.h"
#include "tests/uart/helpers.h"

namespace uart_test {

using namespace pc::uart::reg;

struct Port {
  std::unique_ptr<pc::uart::UartDevice> dev;
  uint16_t base = 0x3F8;

  uint8_t R(int offset) const { return pc::machine::In(static_cast<uint16_t>(base + offset)); }
  void W(int offset, uint8_t v) const { pc::machine::Out(static_cast<uint16_t>(base + offset), v); }

  // Polls LSR for received data; the bytes read, up to n, within the limit.
  std::string Receive(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::string got;
    WaitUntil(
        [&] {
          while (got.size() < n && (R(kLsr) & kLsrDr)) got += static_cast<char>(R(kRbr));
          return got.size() >= n;
        },
        limit);
    return got;
  }
  // Sends through THR, each byte once the holding register is free.
  void Send(const std::string& bytes) const {
    for (char c : bytes) {
      ASSERT_TRUE(WaitUntil([&] { return (R(kLsr) & kLsrThre) != 0; }));
      W(kThr, static_cast<uint8_t>(c));
    }
  }
  // Waits for MSR to show the carrier as wanted; the change bits seen on the way.
  bool CarrierBecomes(bool up, uint8_t* changes = nullptr) const {
    uint8_t seen = 0;
    const bool ok = WaitUntil([&] {
      const uint8_t msr = R(kMsr);
      seen |= msr & 0x0F;
      return ((msr & kMsrDcd) != 0) == up;
    });
    if (changes) *changes = seen;
    return ok;
  }
};

inline Port MakePort(const std::string& setting, const pc::uart::Announce& announce = pc::uart::AnnounceOnStderr) {
  pc::machine::Init();
  Port p;
  std::string error;
  p.dev = pc::uart::CreateUart(1, setting, error, announce);
  EXPECT_NE(p.dev, nullptr) << setting << ": " << error;
  if (p.dev) p.base = p.dev->Setting().base;
  return p;
}

}  // namespace uart_test
