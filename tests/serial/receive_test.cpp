// The input side: the handler filling the ring, lost input and line errors
// reported by GetChar, PeekChar, and receive flow control by XOFF/XON and by
// the modem lines.
#include <gtest/gtest.h>

#include "serial/flow_control.h"
#include "serial/uart_registers.h"
#include "tests/serial/serial_fixture.h"

namespace serial_test {
namespace {

// Each test opens a port over a recorded UART, feeds characters in from the line and checks what
// the interrupt handler left in the ring, in AsyncError and in the modem control register.
// Characters go in through Receive or ReceiveWithErrors, and come out through Take or PeekChar.
// OpenWith must run first, since it sets both pointers the other helpers use. A test that opens
// several ports in a loop closes the port before it clears uarts_, and both pointers are stale
// until the next OpenWith.
class ReceiveTest : public SerialTest {
 protected:
  void OpenWith(uint16_t inSize, Model model = Model::k16550A, bool paced = false) {
    uart_ = &AddUart(0x3F8, 4, model, paced);
    port_ = Open(0, inSize, 100);
    ASSERT_NE(port_, nullptr);
  }
  // A character that comes with line errors. An overrun (0x02) is made as
  // on a real line, on a paced UART: the driver is kept from it (interrupts
  // disabled) while a character arrives and the next one a character time
  // later overruns it.
  void ReceiveWithErrors(uint8_t ch, uint8_t errors) {
    if ((errors & kLsrOverrun) == 0) {
      Receive(*uart_, {ch}, errors);
      return;
    }
    {
      // Both characters must arrive while the handler is kept out. The braces end the section
      // before the wait below, which needs the handler to run.
      pc::machine::CriticalSection cs;
      uart_->FromLine({'o'});
      // The overrun bit is masked off because FromLine accepts only parity, framing and break. The
      // chip raises the overrun itself when ch arrives over the unread 'o', so ch is the character
      // that reaches the ring.
      uart_->FromLine({ch}, errors & ~kLsrOverrun);
      uart_->Elapse(uart_->CharTime());
      uart_->Elapse(uart_->CharTime());
    }
    ASSERT_TRUE(WaitUntil([&] { return Settled(*uart_); })) << "the handler did not take the byte";
  }
  // AsyncError is copied straight after GetChar, before another library call can replace it.
  uint8_t Take(uint16_t* error = nullptr) {
    uint8_t ch = 0;
    GetChar(port_, ch);
    if (error) *error = AsyncError;
    return ch;
  }
  RecordingUart* uart_ = nullptr;
  PortRecord* port_ = nullptr;
};

TEST_F(ReceiveTest, AFullBufferKeepsTheFirstCharactersAndReportsTheLossOnce) {
  for (Model model : {Model::k16450, Model::k16550A}) {
    SCOPED_TRACE(ModelName(model));
    OpenWith(10, model);
    // Twelve characters meet a ring of ten: A to J stay, while K and L are only counted in
    // InOverflow.
    Receive(*uart_, Bytes("ABCDEFGHIJKL"));
    EXPECT_EQ(port_->InCount, 10);
    EXPECT_EQ(port_->InOverflow, 2);
    uint16_t error = 0;
    EXPECT_EQ(Take(&error), 'A');
    // The loss is reported with the first character read, which is still delivered, and that
    // report clears the count.
    EXPECT_EQ(error, 12921);
    EXPECT_EQ(port_->InOverflow, 0);
    std::string rest;
    for (int i = 0; i < 9; ++i) {
      rest += static_cast<char>(Take(&error));
      EXPECT_EQ(error, 0);
    }
    EXPECT_EQ(rest, "BCDEFGHIJ");
    // On an empty buffer GetChar hands back 0xFF, so only the error code tells this from a
    // received 0xFF.
    EXPECT_EQ(Take(&error), 0xFF);
    EXPECT_EQ(error, 2922);
    EXPECT_FALSE(CharReady(port_));
    ClosePort(port_);
    uarts_.clear();
  }
}

// One receive interrupt of a UART with its FIFO on (as the BBS left it:
// trigger 14): the bytes the handler read from RBR after the IIR read that
// named it, and whether that was the time-out.
struct ReceiveRound {
  bool timeout;
  int taken;
  bool operator==(const ReceiveRound&) const = default;
};
void PrintTo(const ReceiveRound& r, std::ostream* os) {
  *os << (r.timeout ? "time-out" : "receive") << " taking " << r.taken;
}

std::vector<ReceiveRound> ReceiveRounds(const std::vector<RecordingUart::Access>& accesses) {
  std::vector<ReceiveRound> rounds;
  bool inRound = false;
  for (const RecordingUart::Access& a : accesses) {
    if (a.write) continue;
    if (a.offset == reg::kIir) {
      const uint8_t id = a.value & 0x0F;
      inRound = id == 0x04 || id == 0x0C;
      if (inRound) rounds.push_back({id == 0x0C, 0});
    } else if (a.offset == reg::kRbr && inRound) {
      ++rounds.back().taken;
    }
  }
  return rounds;
}

// The handler empties the FIFO in the one interrupt that finds it holding
// bytes, however many it holds: the trigger level, more that came before
// the handler ran, or fewer when the time-out interrupts. Taken one a time,
// the rest would wait for time-outs, four character times each.
TEST_F(ReceiveTest, OneInterruptTakesEveryByteTheFifoHolds) {
  struct Case {
    const char* what;
    int bytes;
    int charTimes;  // the bytes' own, in one step: the interrupt is taken at its end
    int quiet;      // character times after them
    ReceiveRound round;
  };
  const Case cases[] = {
      {"the trigger level", 14, 14, 0, {false, 14}},
      {"the FIFO full before the handler ran", 16, 16, 0, {false, 16}},
      {"fewer, at the time-out", 5, 5, 4, {true, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uart_ = &AddUart(0x3F8, 4, Model::k16550A, true);
    uart_->PresetFifoOn();
    port_ = Open(0, 100, 100);
    ASSERT_NE(port_, nullptr);
    ASSERT_TRUE(uart_->FifoOn());
    ASSERT_EQ(uart_->FifoTrigger(), 3) << "the FIFO was not left on with trigger 14";
    uart_->ClearAccesses();
    std::vector<uint8_t> bytes(static_cast<size_t>(c.bytes));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>('a' + i);
    uart_->FromLine(bytes);
    uart_->Elapse(uart_->CharTime() * c.charTimes);
    if (c.quiet > 0) {
      ASSERT_TRUE(WaitUntil([&] { return Settled(*uart_); }));
      EXPECT_EQ(ReceiveRounds(uart_->Accesses()), std::vector<ReceiveRound>{}) << "below the trigger level";
      uart_->Elapse(uart_->CharTime() * c.quiet);
    }
    ASSERT_TRUE(WaitUntil([&] { return Settled(*uart_); }));
    EXPECT_EQ(ReceiveRounds(uart_->Accesses()), std::vector<ReceiveRound>{c.round});
    std::string got;
    while (CharReady(port_)) got += static_cast<char>(Take());
    EXPECT_EQ(got, std::string(bytes.begin(), bytes.end()));
    ClosePort(port_);
    uarts_.clear();
  }
}

TEST_F(ReceiveTest, RingWrapsAroundItsEnd) {
  OpenWith(10);
  std::string got;
  // Each chunk of seven fits the emptied ring of ten. Counted from the ring's start, the second
  // begins at offset 7 and wraps after three characters, and the third begins at offset 4 and
  // wraps after six.
  for (const char* chunk : {"0123456", "789abcd", "efghijk"}) {
    Receive(*uart_, Bytes(chunk));
    while (CharReady(port_)) got += static_cast<char>(Take());
  }
  EXPECT_EQ(got, "0123456789abcdefghijk");
  EXPECT_EQ(AsyncError, 0);
}

// One call reports one code. Overrun goes before parity and parity before framing, and the
// lower-ranked line errors are dropped with it: 0x0E gives 12901, then 0. Lost input is kept apart
// and waits for the next call, so parity plus one lost byte gives 12902, then 12921.
TEST_F(ReceiveTest, LineErrorsAreReportedOnceInPrecedenceOrder) {
  struct Case {
    const char* what;
    uint8_t errors;               // LSR bits that arrive with the first character in the ring
    int lostBytes;                // characters that arrive after the buffer is full
    std::vector<uint16_t> codes;  // AsyncError after each GetChar
  };
  const Case cases[] = {
      {"overrun and parity", 0x06, 0, {12901, 0, 0}},
      {"parity and framing", 0x0C, 0, {12902, 0, 0}},
      {"framing", 0x08, 0, {12903, 0, 0}},
      {"all three", 0x0E, 0, {12901, 0, 0}},
      {"parity and lost input", 0x04, 1, {12902, 12921, 0}},
      {"lost input alone", 0x00, 2, {12921, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The UART is paced because the overrun cases need characters that arrive a character time
    // apart.
    OpenWith(10, Model::k16550A, true);
    ReceiveWithErrors('x', c.errors);
    // With 'x' these nine fill the ring exactly, so each '!' after them is lost.
    Receive(*uart_, Bytes("123456789"));
    for (int i = 0; i < c.lostBytes; ++i) Receive(*uart_, {'!'});
    for (uint16_t code : c.codes) {
      Take();
      EXPECT_EQ(AsyncError, code);
    }
    EXPECT_EQ(port_->LsrShadow & 0x0E, 0);
    ClosePort(port_);
    uarts_.clear();
  }
}

TEST_F(ReceiveTest, PeekCharSeesWithoutTaking) {
  OpenWith(10);
  Receive(*uart_, Bytes("12345678"));
  for (int i = 0; i < 6; ++i) Take();
  Receive(*uart_, Bytes("9ABCDE"));  // "78" then "9ABCDE", across the end
  struct Case {
    uint16_t pos;
    uint8_t ch;
    uint16_t error;
  };
  // Positions count from 1 at the oldest character. With eight waiting, 0 and 9 lie just outside
  // the valid range and fail as an empty buffer does.
  for (const Case& c :
       {Case{1, '7', 0}, Case{3, '9', 0}, Case{4, 'A', 0}, Case{8, 'E', 0}, Case{0, 0xFF, 2922}, Case{9, 0xFF, 2922}}) {
    uint8_t ch = 0;
    PeekChar(port_, ch, c.pos);
    EXPECT_EQ(ch, c.ch) << "position " << c.pos;
    EXPECT_EQ(AsyncError, c.error) << "position " << c.pos;
  }
  EXPECT_EQ(port_->InCount, 8);
  EXPECT_EQ(Take(), '7');
}

// The stop count is compared with what waits before the new character is stored, so the 101st
// character triggers XOFF, not the 100th. The resume count is compared after a character is taken
// and must be undercut: 100 left sends nothing, 99 sends XON.
TEST_F(ReceiveTest, XoffGoesOutOnceAtTheStopCountAndXonWhenTheCountFalls) {
  OpenWith(200);
  SetSoftwareFlow(port_, true, 100, 100, kSwReceiveSide);
  ASSERT_EQ(AsyncError, 0);
  Receive(*uart_, std::vector<uint8_t>(100, 'a'));
  EXPECT_TRUE(uart_->Sent().empty()) << "99 waiting when the 100th arrived";
  Receive(*uart_, {'b'});
  EXPECT_EQ(uart_->Sent(), std::vector<uint8_t>{0x13});
  Receive(*uart_, {'c', 'd'});
  EXPECT_EQ(uart_->Sent(), std::vector<uint8_t>{0x13}) << "no second XOFF";
  EXPECT_EQ(SoftwareFlowState(port_), 3);
  EXPECT_EQ(port_->InCount, 103);

  for (int i = 0; i < 3; ++i) Take();
  EXPECT_EQ(uart_->Sent().size(), 1u) << "100 still waiting";
  Take();
  EXPECT_EQ(uart_->Sent(), (std::vector<uint8_t>{0x13, 0x11})) << "99 left: XON at once";
  EXPECT_EQ(SoftwareFlowState(port_), 1);
}

TEST_F(ReceiveTest, FlowCharactersAreDataUnlessTheTransmitSideObeysThem) {
  OpenWith(50);
  Receive(*uart_, {0x13, 'x', 0x11});
  EXPECT_EQ(port_->InCount, 3);
  // Emptying the input lets the counts below start from zero.
  FlushBuffers(port_, true, false);

  SetSoftwareFlow(port_, true, 0, 0, kSwTransmitSide);
  EXPECT_EQ(AsyncError, 0) << "the transmit side takes any thresholds";
  Receive(*uart_, {0x13, 'x'});
  // Only 'x' is stored; the XOFF was obeyed and swallowed, which state 2 shows.
  EXPECT_EQ(port_->InCount, 1);
  EXPECT_EQ(SoftwareFlowState(port_), 2);
  Receive(*uart_, {0x11});
  EXPECT_EQ(port_->InCount, 1);
  EXPECT_EQ(SoftwareFlowState(port_), 1);
}

TEST_F(ReceiveTest, ModemLinesHoldTheOtherSideAndReleaseIt) {
  struct Case {
    const char* what;
    uint16_t options;
    // Bit 0 is DTR and bit 1 is RTS. Holding flips just the chosen line: 0x0B to 0x09 drops RTS,
    // and with kHwRtsRunsLow 0x09 to 0x0B raises it.
    uint8_t running, held;  // MCR while running and while held
  };
  const Case cases[] = {
      {"RTS high", kHwRxOnRts, 0x0B, 0x09},
      {"DTR high", kHwRxOnDtr, 0x0B, 0x0A},
      {"RTS low", kHwRxOnRts | kHwRtsRunsLow, 0x09, 0x0B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenWith(50);
    SetHardwareFlow(port_, true, 20, 10, c.options);
    ASSERT_EQ(AsyncError, 0);
    // The lines are put at their running levels first, so that a later change can only come from
    // flow control.
    SetModemControl(port_, (c.running & 1) != 0, (c.running & 2) != 0);
    Receive(*uart_, std::vector<uint8_t>(20, 'z'));
    EXPECT_EQ(uart_->Mcr(), c.running);
    EXPECT_EQ(HardwareFlowState(port_), 1);
    Receive(*uart_, {'z'});
    EXPECT_EQ(uart_->Mcr(), c.held);
    EXPECT_EQ(HardwareFlowState(port_), 3);
    while (port_->InCount > 10) Take();
    EXPECT_EQ(uart_->Mcr(), c.held) << "10 waiting is not below the resume count";
    Take();
    EXPECT_EQ(uart_->Mcr(), c.running);
    EXPECT_EQ(HardwareFlowState(port_), 1);
    ClosePort(port_);
    uarts_.clear();
  }
}

TEST_F(ReceiveTest, FlushingInputReleasesTheOtherSide) {
  OpenWith(50);
  SetSoftwareFlow(port_, true, 20, 10, kSwReceiveSide);
  SetHardwareFlow(port_, true, 20, 10, kHwRxOnRts);
  SetModemControl(port_, true, true);
  Receive(*uart_, std::vector<uint8_t>(25, 'q'));
  ASSERT_EQ(uart_->Sent(), std::vector<uint8_t>{0x13});
  ASSERT_EQ(uart_->Mcr(), 0x09);

  // The flush empties the ring without GetChar, so it has to release both kinds of hold itself, or
  // the other side would stay stopped.
  FlushBuffers(port_, true, false);
  EXPECT_EQ(port_->InCount, 0);
  EXPECT_FALSE(CharReady(port_));
  EXPECT_EQ(uart_->Mcr(), 0x0B) << "RTS at its running level";
  EXPECT_TRUE(WaitUntil([&] { return uart_->Sent().size() == 2; })) << "the owed XON, queued";
  EXPECT_EQ(uart_->Sent().back(), 0x11);
  EXPECT_EQ(SoftwareFlowState(port_), 1);
  EXPECT_EQ(HardwareFlowState(port_), 1);
}

TEST_F(ReceiveTest, FlowSettingsAreCheckedBeforeAnythingChanges) {
  OpenWith(50);
  // These valid settings are the baseline that must survive every rejected call below.
  SetHardwareFlow(port_, true, 30, 20, kHwTxOnCts);
  ASSERT_EQ(AsyncError, 0);
  struct Case {
    bool hardware;
    uint16_t stopAt, resumeAt, options, error;
  };
  // The buffer holds 50, so a stop count of 51 is refused, as is a resume count above the stop
  // count. Hardware thresholds are checked even for kHwTxOnDsr alone, unlike the software transmit
  // side.
  const Case cases[] = {
      {true, 30, 20, 0, 18904},
      {true, 9, 9, kHwRxOnRts, 18901},
      {true, 51, 20, kHwRxOnRts, 18901},
      {true, 30, 31, kHwRxOnRts, 18901},
      {true, 30, 9, kHwTxOnDsr, 18901},
      {false, 5, 5, kSwReceiveSide, 18901},
      {false, 51, 10, kSwReceiveSide | kSwTransmitSide, 18901},
  };
  for (const Case& c : cases) {
    if (c.hardware) SetHardwareFlow(port_, true, c.stopAt, c.resumeAt, c.options);
    else SetSoftwareFlow(port_, true, c.stopAt, c.resumeAt, c.options);
    EXPECT_EQ(AsyncError, c.error) << c.stopAt << "/" << c.resumeAt << " options " << c.options;
  }
  EXPECT_EQ(port_->HwTxWatch, 0x10);
  EXPECT_EQ(port_->HwRxLines, 0);
  EXPECT_EQ(port_->HwStopAt, 30);
  EXPECT_EQ(port_->SwFlowOptions, 0);
  // The limits themselves are accepted: 50 is the whole buffer, and 10 passes where 9 failed. The
  // new options replace the old ones, so CTS (0x10) is no longer watched and DSR (0x20) is.
  SetHardwareFlow(port_, true, 50, 10, kHwRxOnRts | kHwTxOnDsr | kHwDsrAllowsLow);
  EXPECT_EQ(AsyncError, 0);
  EXPECT_EQ(port_->HwTxWatch, 0x20);
  EXPECT_EQ(port_->HwTxLevels, 0x00);
  EXPECT_EQ(port_->HwRxLines, 0x02);
  EXPECT_EQ(port_->HwRxLevels, 0x02);
  // Switching off ignores the thresholds, so zeros are fine here.
  SetHardwareFlow(port_, false, 0, 0, 0);
  EXPECT_EQ(HardwareFlowState(port_), 0);
}

}  // namespace
}  // namespace serial_test
