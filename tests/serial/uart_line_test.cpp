// Line settings, modem control and status, break, and saving and restoring
// the UART's registers.
#include <gtest/gtest.h>

#include "serial/uart_probe.h"
#include "tests/serial/serial_fixture.h"

namespace serial_test {
namespace {

// Every test starts with a port open on a UART whose registers were preset to known values. The
// tests then change settings through the library and compare three places: the UART's registers,
// the port's shadow copies and what the library reads back.
class UartLineTest : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    uart_ = &AddUart(0x3F8, 4);
    // IER 0, MCR 0x03, LCR 0x03 and divisor 12, which is 115200 / 12 = 9600 baud. This has to come
    // before Open, which reads the registers.
    uart_->Preset(0x00, 0x03, 0x03, 12);
    port_ = Open(0);
    ASSERT_NE(port_, nullptr);
  }
  RecordingUart* uart_ = nullptr;
  PortRecord* port_ = nullptr;
};

TEST_F(UartLineTest, BaudRatesAndTheirDivisors) {
  struct Case {
    int32_t baud;
    uint16_t error;
    uint16_t divisor;  // in the UART afterwards
    int32_t readBack;  // GetLineParams from the hardware
  };
  // The divisor is 115200 / baud without the fraction, and reading back divides again. 56000 gives
  // 2.06, so 2, and 115200 / 2 reads back as 57600. 109 and 115201 lie just outside the accepted
  // range of 110 to 115200.
  const Case cases[] = {
      {109, 18903, 12, 9600}, {110, 0, 1047, 110},       {300, 0, 384, 300},      {2400, 0, 48, 2400},
      {19200, 0, 6, 19200},   {38400, 0, 3, 38400},      {56000, 0, 2, 57600},    {57600, 0, 2, 57600},
      {115200, 0, 1, 115200}, {115201, 18903, 12, 9600}, {-300, 18903, 12, 9600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    // Each row starts from 9600 8N1, so a refused rate can be seen to leave divisor 12. The access
    // record is cleared afterwards to hold only the call under test.
    SetLineParams(port_, 9600, 0, 8, 1);
    ASSERT_EQ(uart_->Divisor(), 12);
    uart_->ClearAccesses();
    SetLineParams(port_, c.baud, 1, 7, 2);
    EXPECT_EQ(AsyncError, c.error);
    EXPECT_EQ(uart_->Divisor(), c.divisor);
    if (c.error != 0) {
      EXPECT_TRUE(uart_->Writes().empty()) << "a refused rate changes nothing";
      EXPECT_EQ(port_->Baud, 9600);
      EXPECT_EQ(port_->Parity, 0);
    } else {
      EXPECT_EQ(port_->Baud, c.baud);
      // Seven data bits (0x02), two stop bits (0x04) and odd parity (0x08) make 0x0E.
      EXPECT_EQ(uart_->Lcr(), 0x0E);
    }
    int32_t baud = 0;
    uint8_t parity, dataBits, stopBits;
    GetLineParams(port_, baud, parity, dataBits, stopBits, true);
    EXPECT_EQ(baud, c.readBack);
    // Reading from the hardware also updates the record: after 56000 was set, Baud becomes 57600.
    EXPECT_EQ(port_->Baud, c.readBack);
  }
}

TEST_F(UartLineTest, FramingCodesRoundTrip) {
  struct Case {
    uint8_t parity, dataBits, stopBits, lcr;
  };
  // Data bits 5 to 8 are coded 0 to 3, two stop bits add 0x04, and parity codes 1 to 4 add 0x08,
  // 0x18, 0x28 and 0x38. The last row is 0x01 + 0x04 + 0x38 = 0x3D.
  const Case cases[] = {
      {0, 8, 1, 0x03}, {1, 7, 1, 0x0A}, {2, 7, 2, 0x1E}, {3, 5, 1, 0x28}, {4, 6, 2, 0x3D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << ParityNames[c.parity] << " " << int(c.dataBits) << " " << int(c.stopBits));
    SetLineParams(port_, 2400, c.parity, c.dataBits, c.stopBits);
    EXPECT_EQ(uart_->Lcr(), c.lcr);
    EXPECT_EQ(port_->LcrShadow, c.lcr);
    // With 99 in the record, correct results can come only from decoding the LCR.
    port_->Parity = port_->DataBits = port_->StopBits = 99;
    int32_t baud;
    uint8_t parity, dataBits, stopBits;
    GetLineParams(port_, baud, parity, dataBits, stopBits, true);
    EXPECT_EQ(parity, c.parity);
    EXPECT_EQ(dataBits, c.dataBits);
    EXPECT_EQ(stopBits, c.stopBits);
    EXPECT_EQ(uart_->Lcr(), c.lcr) << "LCR put back after reading the divisor";
  }
}

TEST_F(UartLineTest, BaudZeroChangesOnlyTheFraming) {
  SetLineParams(port_, 2400, 0, 8, 1);
  port_->LsrShadow = 0x02;
  port_->MsrShadow = 0x01;
  SetLineParams(port_, 0, 2, 7, 1);
  EXPECT_EQ(AsyncError, 0);
  EXPECT_EQ(uart_->Divisor(), 48);
  EXPECT_EQ(port_->Baud, 2400);
  EXPECT_EQ(uart_->Lcr(), 0x1A);
  EXPECT_EQ(port_->LsrShadow, 0x02) << "status shadows are not refreshed";
  EXPECT_EQ(port_->MsrShadow, 0x01);
  SetLineParams(port_, 300, 0, 8, 1);
  EXPECT_EQ(port_->LsrShadow, 0x60) << "a new rate refreshes them";
}

TEST_F(UartLineTest, ADivisorOfZeroReadsAs115200) {
  ClosePort(port_);
  // Open derives the baud rate from the divisor it finds, so the zero is preset while the port is
  // closed. Zero cannot be divided by and is reported as the top rate.
  uart_->Preset(0x00, 0x00, 0x03, 0);
  port_ = Open(0);
  ASSERT_NE(port_, nullptr);
  EXPECT_EQ(port_->Baud, 115200);
}

TEST_F(UartLineTest, ModemControlAlwaysKeepsOut2) {
  struct Case {
    bool dtr, rts;
    uint8_t mcr;
  };
  // DTR is 0x01, RTS is 0x02, and OUT2 (0x08) is in every row. On a PC, OUT2 gates the UART's
  // interrupt line, so without it the handler would no longer be called.
  for (const Case& c :
       {Case{false, false, 0x08}, Case{true, false, 0x09}, Case{false, true, 0x0A}, Case{true, true, 0x0B}}) {
    SetModemControl(port_, c.dtr, c.rts);
    EXPECT_EQ(uart_->Mcr(), c.mcr);
    EXPECT_EQ(port_->McrShadow, c.mcr);
    // Both variables start out wrong and the shadow is cleared, so GetModemControl must fetch the
    // true state from the UART.
    bool dtr = !c.dtr, rts = !c.rts;
    port_->McrShadow = 0;
    GetModemControl(port_, dtr, rts);
    EXPECT_EQ(dtr, c.dtr);
    EXPECT_EQ(rts, c.rts);
    EXPECT_EQ(port_->McrShadow, c.mcr);
  }
  SetModemControl(port_, true, false);
  SetRTS(port_, true);
  EXPECT_EQ(uart_->Mcr(), 0x0B);
  SetDTR(port_, false);
  EXPECT_EQ(uart_->Mcr(), 0x0A);
}

TEST_F(UartLineTest, ModemStatusKeepsChangeBitsUntilCleared) {
  uart_->SetModemInputs(true, true, true);
  // 0xB0 is the levels of CTS (0x10), DSR (0x20) and DCD (0x80); 0x0B is their change bits.
  ASSERT_TRUE(WaitUntil([&] { return (port_->MsrShadow & 0xB0) == 0xB0; }));
  EXPECT_EQ(port_->MsrShadow & 0x0B, 0x0B);
  EXPECT_TRUE(CarrierDetect(port_));
  EXPECT_EQ(port_->MsrShadow & 0x0B, 0x0B) << "the carrier test clears nothing";

  // Carrier drops: the interrupt keeps the DCD change bit still pending.
  uart_->SetModemInputs(true, true, false);
  ASSERT_TRUE(WaitUntil([&] { return (port_->MsrShadow & 0x80) == 0; }));
  EXPECT_FALSE(CarrierDetect(port_));
  // The result is taken before the clearing: levels 0x30 plus change bits 0x0B. The mask names the
  // bits to keep, so the shadow becomes 0x3B & 0xF0 = 0x30.
  EXPECT_EQ(ModemStatus(port_, 0xF0), 0x3B);
  EXPECT_EQ(port_->MsrShadow, 0x30);
  EXPECT_EQ(GetModemStatus(port_), 0x30);
}

TEST_F(UartLineTest, LineStatusReplacesTheAccumulatedBits) {
  // 0x0E is overrun, parity and framing error; a fresh read yields 0x60, the transmitter empty,
  // and the old errors are gone.
  port_->LsrShadow = 0x0E;
  EXPECT_EQ(GetLineStatus(port_), 0x60);
  EXPECT_EQ(port_->LsrShadow, 0x60);
}

TEST_F(UartLineTest, BreakFollowsANulAndLastsOneCharacter) {
  SetLineParams(port_, 2400, 0, 8, 1);
  uart_->ClearAccesses();
  SendBreak(port_);
  EXPECT_EQ(AsyncError, 0);
  std::vector<std::pair<uint8_t, uint8_t>> seen;
  for (const auto& w : uart_->Writes()) seen.emplace_back(w.offset, w.value);
  // First the NUL goes to the data register, then the LCR gets its break bit (0x03 | 0x40 = 0x43),
  // then its old value back.
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {{0, 0x00}, {3, 0x43}, {3, 0x03}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(uart_->Sent().back(), 0x00);
  EXPECT_EQ(uart_->Pins().breaks, 1u);
  EXPECT_FALSE(uart_->Pins().breakOn);
}

TEST_F(UartLineTest, SavedStateGoesBackWithTheFifoAndTheVector) {
  ClosePort(port_);
  // The new UART takes the same address, so the old one leaves the bus first, after its port is
  // closed.
  uarts_.clear();
  RecordingUart& uart = AddUart(0x3F8, 4, Model::k16550A);
  uart.Preset(0x05, 0x0B, 0x1A, 96);
  uart.PresetFifoOn();
  port_ = Open(0);
  ASSERT_NE(port_, nullptr);
  UartState saved;
  SaveUartState(port_, saved);
  // Two snapshots are compared here: this one holds what the driver set up, while SavedState holds
  // what Open found, IER 0x05.
  EXPECT_EQ(saved.Ier, 0x0D);  // the driver's own, now
  EXPECT_EQ(saved.FifoState & 0xC0, 0xC0);
  EXPECT_EQ(saved.Vector, InterruptEntries[1]);
  EXPECT_EQ(port_->SavedState.Ier, 0x05);
  EXPECT_EQ(port_->SavedState.Lcr, 0x1A);
  EXPECT_EQ(port_->SavedState.DivisorLow, 96);

  // Rate, framing and FIFO are all changed so that the restore has something to undo.
  SetLineParams(port_, 115200, 0, 8, 1);
  SetFifo(0x3F8, false, 0);
  RestoreUartState(port_, saved);
  EXPECT_EQ(uart.Divisor(), 96);
  EXPECT_EQ(uart.Lcr(), 0x1A);
  EXPECT_TRUE(uart.FifoOn());
  EXPECT_EQ(uart.FifoTrigger(), 2) << "FIFO back on with trigger 8";
  EXPECT_EQ(port_->LsrShadow, 0x60);
}

TEST_F(UartLineTest, FifoTriggerLevels) {
  struct Case {
    uint8_t trigger, field;
  };
  // Fields 0 to 3 stand for triggers 1, 4, 8 and 14. A level in between goes down to the next
  // lower one, so 13 gives field 2.
  for (const Case& c : {Case{1, 0}, Case{4, 1}, Case{8, 2}, Case{13, 2}, Case{14, 3}}) {
    SetFifo(0x3F8, true, c.trigger);
    EXPECT_TRUE(uart_->FifoOn());
    EXPECT_EQ(uart_->FifoTrigger(), c.field) << int(c.trigger);
  }
  SetFifo(0x3F8, false, 14);
  EXPECT_FALSE(uart_->FifoOn());
}

}  // namespace
}  // namespace serial_test
