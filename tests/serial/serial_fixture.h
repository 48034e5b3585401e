// A powered-on machine with the port layer and the UART driver started, and
// fake UARTs attached where a test wants them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "serial/buffers.h"
#include "serial/interrupt_service.h"
#include "serial/port.h"
#include "serial/serial_library.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"
#include "serial/uart_resources.h"
#include "tests/serial/fake_uart.h"

namespace serial_test {

constexpr size_t kTestHeap = 600000;

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override { PowerOn(); }

  // The machine and the library as the program starts them; the UARTs a
  // test attached stay where they are.
  static void PowerOn() {
    pc::machine::Init();
    pc::machine::ResetForTest();
    pc::dos::ResetHeap(kTestHeap);
    pc::dos::ResetExitChain();
    StartSerialLibrary();
  }

  void TearDown() override {
    ClosePortsAtEnd();
    uarts_.clear();
    pc::dos::ResetExitChain();
    pc::clock::UseRealClock();
  }

  FakeUart& AddUart(uint16_t base, int irq, Model model = Model::k16550A) {
    uarts_.push_back(std::make_unique<FakeUart>(base, irq, model));
    return *uarts_.back();
  }

  // Opens a port that must open.
  PortRecord* Open(uint8_t index, uint16_t inSize = 100, uint16_t outSize = 100) {
    PortRecord* p = nullptr;
    OpenPort(p, index, inSize, outSize);
    EXPECT_EQ(AsyncError, 0);
    EXPECT_NE(p, nullptr);
    return p;
  }

  // The handler has taken every byte the UART held and finished with the
  // interrupt (the controller no longer has it in service).
  static bool Settled(FakeUart& uart) {
    const int controller = uart.Irq() < 8 ? 0 : 1;
    const uint8_t bit = static_cast<uint8_t>(1u << (uart.Irq() & 7));
    return uart.RxWaiting() == 0 && (pc::machine::PicInService(controller) & bit) == 0;
  }

  // Feeds bytes one at a time, each once the handler is done with the one
  // before, so that no UART model overruns.
  void Receive(FakeUart& uart, const std::vector<uint8_t>& bytes, uint8_t errors = 0) {
    for (uint8_t b : bytes) {
      uart.Inject(b, errors);
      ASSERT_TRUE(WaitUntil([&] { return Settled(uart); }))
          << "the handler did not take a received byte";
    }
  }

  std::vector<std::unique_ptr<FakeUart>> uarts_;
};

inline std::vector<uint8_t> Bytes(const char* text) {
  std::vector<uint8_t> v;
  for (const char* c = text; *c; ++c) v.push_back(static_cast<uint8_t>(*c));
  return v;
}

}  // namespace serial_test
