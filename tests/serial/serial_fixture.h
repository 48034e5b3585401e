// A powered-on machine with the serial library started, and UARTs (the
// machine's chip behind a recording wrapper) attached where a test wants
// them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/uart/settings.h"
#include "serial/buffers.h"
#include "serial/interrupt_service.h"
#include "serial/port.h"
#include "serial/serial_library.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"
#include "serial/uart_resources.h"
#include "tests/serial/recording_uart.h"
#include "tests/support/wait_until.h"

namespace serial_test {

using pc::uart::ModelName;
using test_support::WaitUntil;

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

  RecordingUart& AddUart(uint16_t base, int irq, Model model = Model::k16550A, bool paced = false) {
    uarts_.push_back(std::make_unique<RecordingUart>(base, irq, model, paced));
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

  // The handler has taken every byte the UART held and is done with the
  // interrupt (the CPU owes the IRQ nothing).
  static bool Settled(RecordingUart& uart) { return uart.Drained() && !pc::machine::IrqInProgress(uart.Irq()); }

  // Feeds bytes one character time apart, each once the handler is done
  // with the one before, so that no UART model overruns.
  void Receive(RecordingUart& uart, const std::vector<uint8_t>& bytes, uint8_t errors = 0) {
    for (uint8_t b : bytes) {
      uart.FromLine({b}, errors);
      uart.Elapse(uart.CharTime());
      ASSERT_TRUE(WaitUntil([&] { return Settled(uart); })) << "the handler did not take a received byte";
    }
  }

  std::vector<std::unique_ptr<RecordingUart>> uarts_;
};

inline std::vector<uint8_t> Bytes(const char* text) {
  std::vector<uint8_t> v;
  for (const char* c = text; *c; ++c) v.push_back(static_cast<uint8_t>(*c));
  return v;
}

}  // namespace serial_test
