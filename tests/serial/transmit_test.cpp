// The output side: queueing and sending, the transmitter held by the modem
// lines or by a received XOFF, flushing, and draining the buffer.
#include <gtest/gtest.h>

#include "serial/flow_control.h"
#include "tests/serial/serial_fixture.h"

namespace serial_test {
namespace {

// Each test opens one port on a recording UART at 0x3F8, IRQ 4, queues bytes with PutChar, and
// compares what left the UART with the counts and flags in the port record. Sending goes on
// outside the test's own thread, so results are waited for, not read at once.
class TransmitTest : public SerialTest {
 protected:
  void OpenWith(uint16_t outSize, Model model = Model::k16550A) {
    uart_ = &AddUart(0x3F8, 4, model);
    port_ = Open(0, 100, outSize);
    ASSERT_NE(port_, nullptr);
  }
  void Put(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) PutChar(port_, b);
  }
  bool SentIs(const std::vector<uint8_t>& bytes) {
    return WaitUntil([&] { return uart_->Sent() == bytes; });
  }
  // Nothing more will leave: the transmitter is held or idle.
  bool Quiet() {
    // The order of the two waits matters: first the transmitter must be idle or held, then the
    // handler must be done with its interrupt. Without the second wait a test could look at Sent()
    // while an interrupt is still being served.
    return WaitUntil([&] { return port_->TxIdle || port_->TxHold != TxHoldReason::kNotHeld; }) &&
           WaitUntil([&] { return Settled(*uart_); });
  }
  RecordingUart* uart_ = nullptr;
  PortRecord* port_ = nullptr;
};

TEST_F(TransmitTest, BytesLeaveInOrderOnEveryModel) {
  for (Model model : {Model::k8250B, Model::k16450, Model::k16550, Model::k16550A}) {
    SCOPED_TRACE(ModelName(model));
    // 200 bytes cannot all sit in a buffer of 16, so the test has to keep refilling it while the
    // handler empties it.
    OpenWith(16, model);
    std::vector<uint8_t> text;
    text.reserve(200);
    for (int i = 0; i < 200; ++i) text.push_back(static_cast<uint8_t>('a' + i % 26));
    for (uint8_t b : text) {
      // PutChar does not wait for room: on a full buffer it drops the byte with error 12921, so
      // room is awaited first.
      while (!TransmitReady(port_)) {
        ASSERT_TRUE(WaitUntil([&] { return TransmitReady(port_); }));
      }
      PutChar(port_, b);
      ASSERT_EQ(AsyncError, 0);
    }
    EXPECT_TRUE(SentIs(text));
    EXPECT_TRUE(WaitUntil([&] { return port_->TxIdle && !port_->TxInterruptOn; }));
    // 0x0D is received data (0x01), line status (0x04) and modem status (0x08); the transmit bit
    // 0x02 is gone.
    EXPECT_EQ(uart_->Ier(), 0x0D) << "transmit interrupt off once the buffer is empty";
    ClosePort(port_);
    uarts_.clear();
  }
}

TEST_F(TransmitTest, CtsHoldsOutputUntilItRises) {
  OpenWith(100);
  // No modem input has been raised yet, so CTS is low and the four bytes stay in the buffer.
  SetHardwareFlow(port_, true, 10, 10, kHwTxOnCts);
  ASSERT_EQ(AsyncError, 0);
  Put(Bytes("held"));
  ASSERT_TRUE(Quiet());
  EXPECT_TRUE(uart_->Sent().empty());
  EXPECT_EQ(port_->OutCount, 4);
  EXPECT_EQ(HardwareFlowState(port_), 2);

  uart_->SetModemInputs(true, false, false);
  EXPECT_TRUE(SentIs(Bytes("held"))) << "the modem-status interrupt restarts output";
  EXPECT_EQ(HardwareFlowState(port_), 1);

  uart_->SetModemInputs(false, false, false);
  // The handler must have recorded the fall of CTS (bit 0x10) before the next byte is queued, or
  // "!" could still leave on the old state.
  ASSERT_TRUE(WaitUntil([&] { return (port_->MsrShadow & 0x10) == 0; }));
  Put(Bytes("!"));
  ASSERT_TRUE(Quiet());
  EXPECT_EQ(uart_->Sent(), Bytes("held"));
  EXPECT_EQ(HardwareFlowState(port_), 2);
}

TEST_F(TransmitTest, LowCtsAllowsSendingWhenAskedFor) {
  OpenWith(100);
  SetHardwareFlow(port_, true, 10, 10, kHwTxOnCts | kHwCtsAllowsLow);
  Put(Bytes("lo"));
  EXPECT_TRUE(SentIs(Bytes("lo")));
}

TEST_F(TransmitTest, AFullBufferDropsTheNewByteOnly) {
  OpenWith(10);
  // CTS is low, so nothing drains and ten bytes fill the buffer of 10 exactly.
  SetHardwareFlow(port_, true, 10, 10, kHwTxOnCts);
  Put(Bytes("0123456789"));
  EXPECT_EQ(AsyncError, 0);
  EXPECT_FALSE(TransmitReady(port_));
  EXPECT_EQ(OutputFree(port_), 0);
  PutChar(port_, 'X');
  EXPECT_EQ(AsyncError, 12921);
  EXPECT_EQ(port_->OutCount, 10);
  uart_->SetModemInputs(true, false, false);
  EXPECT_TRUE(SentIs(Bytes("0123456789")));
}

TEST_F(TransmitTest, ReceivedXoffHoldsOutputAndXonResumesIt) {
  OpenWith(100);
  SetSoftwareFlow(port_, true, 0, 0, kSwTransmitSide);
  // Receive returns once the handler has taken the XOFF, so the hold is in force before anything
  // is queued.
  Receive(*uart_, {0x13});
  Put(Bytes("wait"));
  ASSERT_TRUE(Quiet());
  EXPECT_TRUE(uart_->Sent().empty());
  EXPECT_EQ(SoftwareFlowState(port_), 2);
  Receive(*uart_, {0x11});
  EXPECT_TRUE(SentIs(Bytes("wait")));

  Receive(*uart_, {0x13});
  Put(Bytes("more"));
  ASSERT_TRUE(Quiet());
  // The characters are the ones already in use; it is the last argument, true, that releases the
  // transmitter without an XON.
  SetFlowChars(port_, 0x11, 0x13, true);
  EXPECT_TRUE(SentIs(Bytes("waitmore"))) << "resuming by hand";
}

TEST_F(TransmitTest, FlowCharactersChangeOnlyInPairsOfTwo) {
  OpenWith(100);
  AsyncError = 1234;
  // Two equal characters are refused and the old pair stays.
  SetFlowChars(port_, 'Q', 'Q', false);
  EXPECT_EQ(port_->XonChar, 0x11);
  EXPECT_EQ(port_->XoffChar, 0x13);
  SetFlowChars(port_, 'G', 'S', false);
  EXPECT_EQ(port_->XonChar, 'G');
  EXPECT_EQ(port_->XoffChar, 'S');
  EXPECT_EQ(AsyncError, 1234) << "SetFlowChars leaves the code alone";

  SetSoftwareFlow(port_, true, 0, 0, kSwTransmitSide);
  Receive(*uart_, {'S'});
  Put(Bytes("x"));
  ASSERT_TRUE(Quiet());
  EXPECT_TRUE(uart_->Sent().empty());
  Receive(*uart_, {'G'});
  EXPECT_TRUE(SentIs(Bytes("x")));
}

TEST_F(TransmitTest, FlushingBothSidesCanDiscardTheOwedXon) {
  OpenWith(100);
  SetSoftwareFlow(port_, true, 10, 10, kSwReceiveSide);
  SetHardwareFlow(port_, true, 10, 10, kHwTxOnCts);
  Receive(*uart_, std::vector<uint8_t>(11, 'r'));
  ASSERT_EQ(uart_->Sent(), std::vector<uint8_t>{0x13}) << "XOFF is sent past the flow lines";
  Put(Bytes("abc"));
  // Emptying the input would call for an XON, but the output side is flushed as well, and the
  // record still ends with the lone XOFF after CTS rises.
  FlushBuffers(port_, true, true);
  EXPECT_EQ(port_->InCount, 0);
  EXPECT_EQ(port_->OutCount, 0);
  EXPECT_FALSE(port_->XoffSent);
  uart_->SetModemInputs(true, false, false);
  // Quiet() would be true at once under the old hold, so the rise of CTS has to be seen first.
  ASSERT_TRUE(WaitUntil([&] { return (port_->MsrShadow & 0x10) != 0; }));
  ASSERT_TRUE(Quiet());
  EXPECT_EQ(uart_->Sent(), std::vector<uint8_t>{0x13});
}

TEST_F(TransmitTest, DrainOutputWaitsForTheLastByteOrGivesUp) {
  OpenWith(100);
  Put(Bytes("bye"));
  DrainOutput(port_, 100);
  EXPECT_EQ(AsyncError, 0);
  EXPECT_EQ(port_->OutCount, 0);
  // OutCount 0 says only that the buffer is empty; the last bytes may still be inside the UART,
  // hence the wait.
  EXPECT_TRUE(SentIs(Bytes("bye")));

  SetHardwareFlow(port_, true, 10, 10, kHwTxOnCts);
  Put(Bytes("stuck"));
  DrainOutput(port_, 0);  // gives up at the next tick boundary
  EXPECT_EQ(AsyncError, 12923);
  // Giving up discards nothing: all five bytes are still queued.
  EXPECT_EQ(port_->OutCount, 5);
}

}  // namespace
}  // namespace serial_test
