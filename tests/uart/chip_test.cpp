// Register-level behaviour of the simulated UART models, on the chip alone
// with time given by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/uart/chip.h"
#include "platform/uart/settings.h"

namespace pc::uart {
namespace {

using namespace reg;

// Tests that loop over this list claim the behaviour for all four models. FIFO and timing tests
// name their model instead.
constexpr Model kModels[] = {Model::k8250B, Model::k16450, Model::k16550, Model::k16550A};

// One chip and the time the test has reached.
struct Rig {
  // Unpaced, characters move as soon as there is room, with no time passing; paced, they take
  // CharTime() each and the test must step the clock with At. Divisor 12 gives 9600 baud.
  explicit Rig(Model m, bool paced = false, uint16_t divisor = 12) : chip(m, paced, divisor) {}
  uint8_t R(int offset) { return chip.Read(offset, t); }
  void W(int offset, uint8_t v) { chip.Write(offset, v, t); }
  // Hands the bytes over at the current time t, all with the same error bits. A test that wants an
  // error on one character of several calls Feed once per character.
  void Feed(const std::string& bytes, uint8_t errors = 0) {
    std::vector<RxByte> v;
    for (char c : bytes) v.push_back({static_cast<uint8_t>(c), errors});
    chip.FromLine(v.data(), v.size(), t);
  }
  // Sets t before advancing the chip, so register accesses that follow happen at the same moment.
  // The tests only move forward in time.
  void At(int64_t when) {
    t = when;
    chip.Advance(t);
  }
  // Returns a copy and takes nothing away, so sent text adds up between calls: "a", later "ab". To
  // drain the chip, a test changes chip.Outbound() itself and then calls OutboundDrained.
  std::string Sent() { return chip.Outbound(); }

  UartChip chip;
  int64_t t = 0;
};

TEST(UartChip, DivisorLatchSharesOffsetsZeroAndOneWithDlab) {
  for (Model m : kModels) {
    SCOPED_TRACE(ModelName(m));
    Rig r(m);
    r.W(kIer, 0x05);
    // 0x83 is 8N1 (0x03) with the divisor latch bit (0x80). While that bit is set, offsets 0 and 1
    // reach the divisor instead of the data register and IER.
    r.W(kLcr, 0x83);
    r.W(kDll, 0x80);
    r.W(kDlm, 0x01);
    EXPECT_EQ(r.R(kDll), 0x80);
    EXPECT_EQ(r.R(kDlm), 0x01);
    r.W(kLcr, 0x03);
    EXPECT_EQ(r.R(kIer), 0x05) << "IER kept under the latch";
    // High byte 0x01 and low byte 0x80 make 0x180, which is 384.
    EXPECT_EQ(r.chip.Pins().divisor, 0x180);
    EXPECT_EQ(r.Sent(), "") << "divisor writes are not data";
  }
}

// A bit lasts divisor / 115200 seconds, and a character is its start, data, parity and stop bits.
// 9600 8N1 is 10 * 12 / 115200 s = 1041666.67 ns, and the fraction is dropped. 300 8E2 is 1 + 8 +
// 1 + 2 = 12 bits, exactly 40 ms.
TEST(UartChip, CharacterTimeFollowsDivisorAndFraming) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    int64_t ns;
  } cases[] = {
      {12, 0x03, 1041666},    // 9600 8N1: 10 bits
      {1, 0x03, 86805},       // 115200 8N1
      {384, 0x1F, 40000000},  // 300 8E2: 12 bits
      {12, 0x04, 781250},     // 5 data bits and 1.5 stop bits: 7.5 bits
      {0, 0x03, 5688888888},  // divisor 0 counts as 65536
  };
  for (const Case& c : cases) {
    Rig r(Model::k16550A, true, c.divisor);
    r.W(kLcr, c.lcr);
    EXPECT_EQ(r.chip.CharTime(), c.ns) << "divisor " << c.divisor << " lcr " << int(c.lcr);
  }
}

TEST(UartChip, UnusedBitsReadZeroSoThePresenceTestPasses) {
  for (Model m : kModels) {
    SCOPED_TRACE(ModelName(m));
    Rig r(m);
    // All ones are written so that a bit which reads back zero must be missing from the register:
    // IER keeps its low four bits, MCR its low five.
    r.W(kIer, 0xFF);
    r.W(kMcr, 0xFF);
    EXPECT_EQ(r.R(kIer), 0x0F);
    EXPECT_EQ(r.R(kMcr), 0x1F);
    r.W(kMcr, 0);
    r.W(kIer, 0);
    EXPECT_EQ(r.R(kIer) & 0xF0, 0);
    EXPECT_EQ(r.R(kIir) & 0x30, 0);
    EXPECT_EQ(r.R(kMcr) & 0xE0, 0);
  }
}

// The classification: the scratch test, then IIR before, FCR 0xC1, IIR after.
TEST(UartChip, AnswersTheClassificationAsEachModelDoes) {
  struct Case {
    Model model;
    bool scratchKeeps;
    // The two top bits of IIR as a number: 2 stands for 0x80, 3 for 0xC0.
    uint8_t fifoAnswer;  // IIR after FCR 0xC1, shifted right by 6
  } cases[] = {
      {Model::k8250B, false, 0}, {Model::k16450, true, 0}, {Model::k16550, true, 2}, {Model::k16550A, true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ModelName(c.model));
    Rig r(c.model);
    r.W(kScr, 0xF0);
    EXPECT_EQ(r.R(kScr) == 0xF0, c.scratchKeeps);
    // Without a scratch register the model is already known to be the 8250B, so the FIFO steps are
    // skipped.
    if (!c.scratchKeeps) continue;
    const uint8_t before = r.R(kIir);
    EXPECT_EQ(before & 0xC0, 0) << "FIFO off at power-on";
    r.W(kFcr, 0xC1);
    EXPECT_EQ(r.R(kIir) >> 6, c.fifoAnswer);
    // Found off, so put off again.
    r.W(kFcr, 0x01);
    // The write before this one drops the trigger level with the FIFO still on; this one turns it
    // off.
    r.W(kFcr, 0x00);
    EXPECT_EQ(r.R(kIir) & 0xC0, 0);
  }
}

TEST(UartChip, InterruptIdentificationInPriorityOrderEachClearedByItsRead) {
  for (Model m : kModels) {
    SCOPED_TRACE(ModelName(m));
    Rig r(m);
    r.W(kMcr, kMcrOut2);
    // All four sources are made pending before IER is written, so the IIR reads below show the
    // chip's priority and not the order of events: line status, received data, THRE, modem status.
    r.Feed("A", kLsrPe);            // received data with a line error
    r.chip.SetLineInputs(kMsrDcd);  // a modem status change
    r.W(kIer, 0x0F);                // THRE raised at once: THR is empty
    EXPECT_TRUE(r.chip.IrqOutput());
    EXPECT_EQ(r.R(kIir), kIirLine);
    EXPECT_EQ(r.R(kIir), kIirLine) << "reading IIR does not clear the line status";
    EXPECT_EQ(r.R(kLsr) & (kLsrPe | kLsrDr), kLsrPe | kLsrDr);
    EXPECT_EQ(r.R(kIir), kIirRx);
    EXPECT_EQ(r.R(kRbr), 'A');
    // The earlier IIR reads reported other sources and so left THRE pending. Only a read that
    // reports THRE clears it, which is why the next read already shows the modem change.
    EXPECT_EQ(r.R(kIir), kIirThre) << "reported, and so cleared";
    EXPECT_EQ(r.R(kIir), kIirModem);
    // DCD came on since the last MSR read, so both its level and its change bit are set; this read
    // ends the last interrupt.
    EXPECT_EQ(r.R(kMsr), kMsrDcd | kMsrDdcd);
    EXPECT_EQ(r.R(kIir), kIirNone);
    EXPECT_FALSE(r.chip.IrqOutput());
  }
}

// The character is there from the start. Its interrupt gets out once both IER and OUT2 allow it,
// and reading the character takes it away again.
TEST(UartChip, InterruptOutputNeedsOut2AndAnEnabledSource) {
  Rig r(Model::k16450);
  r.Feed("x");
  EXPECT_FALSE(r.chip.IrqOutput()) << "IER 0";
  r.W(kIer, kIerRx);
  EXPECT_FALSE(r.chip.IrqOutput()) << "OUT2 off";
  r.W(kMcr, kMcrOut2);
  EXPECT_TRUE(r.chip.IrqOutput());
  r.R(kRbr);
  EXPECT_FALSE(r.chip.IrqOutput());
}

TEST(UartChip, ThreInterruptFollowsTheHoldingRegister) {
  Rig r(Model::k16450, true);
  const int64_t c = r.chip.CharTime();
  r.W(kMcr, kMcrOut2);
  r.W(kIer, kIerThre);
  EXPECT_EQ(r.R(kIir), kIirThre) << "enabled with THR empty";
  r.W(kThr, 'a');  // straight on into the shift register
  EXPECT_EQ(r.R(kLsr) & (kLsrThre | kLsrTemt), kLsrThre);
  EXPECT_TRUE(r.chip.IrqOutput()) << "THR empty again";
  // The shift register is still busy with 'a' until time c, so 'b' fills THR and withdraws the
  // THRE interrupt that the move of 'a' had raised.
  r.W(kThr, 'b');  // waits in THR
  EXPECT_EQ(r.R(kLsr) & (kLsrThre | kLsrTemt), 0);
  EXPECT_EQ(r.R(kIir), kIirNone);
  // The driver's end of interrupt: IER off and on again raises THRE only
  // when THR is empty.
  r.W(kIer, 0);
  r.W(kIer, kIerThre);
  EXPECT_EQ(r.R(kIir), kIirNone);
  // 'a' was started at time 0, so its last bit leaves at c. One nanosecond earlier nothing may
  // have been sent.
  r.At(c - 1);
  EXPECT_EQ(r.Sent(), "");
  r.At(c);
  EXPECT_EQ(r.Sent(), "a");
  EXPECT_EQ(r.R(kIir), kIirThre) << "'b' moved on";
  r.At(2 * c - 1);
  EXPECT_EQ(r.R(kLsr) & kLsrTemt, 0);
  r.At(2 * c);
  EXPECT_EQ(r.Sent(), "ab");
  EXPECT_EQ(r.R(kLsr) & (kLsrThre | kLsrTemt), kLsrThre | kLsrTemt);
  r.W(kIer, 0);
  r.W(kIer, kIerThre);
  EXPECT_EQ(r.R(kIir), kIirThre) << "re-enabled with THR empty";
}

TEST(UartChip, FifoTriggerLevels) {
  const struct {
    uint8_t fcr;
    size_t level;
  } cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    // Unpaced and with the clock at 0, no FIFO timeout can come up, so the trigger level alone
    // decides. For level 14, 13 characters stay silent, the 14th raises the interrupt, and one
    // read brings the count back to 13.
    Rig r(Model::k16550A);
    r.W(kFcr, c.fcr);
    r.W(kIer, kIerRx);
    r.Feed(std::string(c.level - 1, 'x'));
    EXPECT_EQ(r.R(kIir), 0xC0 | kIirNone);
    r.Feed("y");
    EXPECT_EQ(r.R(kIir), 0xC0 | kIirRx);
    r.R(kRbr);
    EXPECT_EQ(r.R(kIir), 0xC0 | kIirNone) << "below the level again";
  }
}

TEST(UartChip, FifoTimeoutAfterFourCharacterTimesWithoutActivity) {
  Rig r(Model::k16550A, true);
  const int64_t c = r.chip.CharTime();
  // The trigger level is 14, so three characters cannot raise the ordinary receive interrupt and
  // only the timeout can report them.
  r.W(kFcr, 0xC1);
  r.W(kIer, kIerRx);
  r.Feed("abc");
  r.At(3 * c);  // all three in, the last at 3c
  EXPECT_EQ(r.R(kLsr) & kLsrDr, kLsrDr);
  // The last character came in at 3c, so four quiet character times end at 7c. The read made at 7c
  // starts the count again, which puts the next timeout at 11c.
  r.At(7 * c - 1);
  EXPECT_EQ(r.R(kIir), 0xC0 | kIirNone);
  r.At(7 * c);
  EXPECT_EQ(r.R(kIir), 0xC0 | kIirTimeout);
  EXPECT_EQ(r.R(kRbr), 'a');
  EXPECT_EQ(r.R(kIir), 0xC0 | kIirNone) << "a read clears it and restarts the timer";
  r.At(11 * c);
  EXPECT_EQ(r.R(kIir), 0xC0 | kIirTimeout);
  r.R(kRbr);
  r.R(kRbr);
  r.At(20 * c);
  EXPECT_EQ(r.R(kIir), 0xC0 | kIirNone) << "nothing left to time out";
}

TEST(UartChip, FifoControlResetsAndDisables) {
  Rig r(Model::k16550A);
  r.W(kFcr, 0x01);
  r.Feed("abcd");
  EXPECT_EQ(r.R(kLsr) & kLsrDr, kLsrDr);
  r.W(kFcr, 0x03);  // receive FIFO reset
  EXPECT_EQ(r.R(kLsr) & kLsrDr, 0);
  r.W(kFcr, 0x00);
  EXPECT_EQ(r.R(kIir) & 0xC0, 0);
  // Two bytes for a receiver that now holds one: unpaced, 'f' waits outside until 'e' is read, and
  // does not overrun it.
  r.Feed("ef");
  EXPECT_EQ(r.R(kRbr), 'e') << "one-byte RBR again";
  EXPECT_EQ(r.R(kLsr) & kLsrDr, kLsrDr);
  EXPECT_EQ(r.R(kRbr), 'f');
}

TEST(UartChip, EarlySixteen550ReceivesLikeASixteen450) {
  Rig r(Model::k16550, true);
  const int64_t c = r.chip.CharTime();
  r.W(kFcr, 0xC1);
  r.Feed("pq");
  // The clock is stepped one character time at a go, since a single late look would give 'p' extra
  // time to be read. 'p' arrives at c, and 'q' replaces it at 2c.
  r.At(c);
  r.At(2 * c);
  EXPECT_EQ(r.R(kLsr) & (kLsrOe | kLsrDr), kLsrOe | kLsrDr) << "no FIFO behind the 0x80 answer";
  EXPECT_EQ(r.R(kRbr), 'q');
}

// The FIFO is left off, so the 16550A holds one character here like the others.
TEST(UartChip, OverrunWhenACharacterArrivesWithTheReceiverFull) {
  for (Model m : kModels) {
    SCOPED_TRACE(ModelName(m));
    Rig r(m, true);
    const int64_t c = r.chip.CharTime();
    r.Feed("12");
    r.At(c);
    EXPECT_EQ(r.R(kLsr) & (kLsrDr | kLsrOe), kLsrDr);
    r.At(2 * c);
    EXPECT_EQ(r.R(kLsr) & (kLsrDr | kLsrOe), kLsrDr | kLsrOe);
    EXPECT_EQ(r.R(kLsr) & kLsrOe, 0) << "read clears it";
    EXPECT_EQ(r.R(kRbr), '2') << "the new character replaces the unread one";
  }
}

TEST(UartChip, FullFifoLosesTheSeventeenthCharacter) {
  Rig r(Model::k16550A, true);
  const int64_t c = r.chip.CharTime();
  r.W(kFcr, 0x01);
  const std::string data = "ABCDEFGHIJKLMNOPQ";
  r.Feed(data);
  // Sixteen characters fill the FIFO by 16c. The one that ends at 17c, 'Q', is lost and the
  // sixteen before it stay, unlike the one-byte receiver, where the newer character wins.
  for (int i = 1; i <= 17; ++i) r.At(i * c);
  EXPECT_EQ(r.R(kLsr) & kLsrOe, kLsrOe);
  std::string got;
  while (r.R(kLsr) & kLsrDr) got += static_cast<char>(r.R(kRbr));
  EXPECT_EQ(got, data.substr(0, 16));
}

// The FIFOs go round: many fills and drains of different lengths, each
// byte out in the order it came in.
TEST(UartChip, FifosKeepTheOrderAcrossManyFillsAndDrains) {
  Rig rx(Model::k16550A);
  rx.W(kFcr, 0x01);
  std::string fed, got;
  for (int round = 0; round < 40; ++round) {
    std::string part;
    // The characters run from '!' through 90 different values, taken from the count fed so far, so
    // a swapped or repeated byte shows up in the comparison. The comma keeps both appends inside
    // the loop.
    for (int i = 0; i < round % 5 + 3; ++i) part += static_cast<char>('!' + fed.size() % 90), fed += part.back();
    rx.Feed(part);
    // Rounds feed 3 to 7 bytes and read at most 2 to 5, so a backlog builds up beyond the 16 the
    // FIFO holds. The rest waits on the unpaced line until reads make room.
    for (int i = 0; i < round % 4 + 2 && (rx.R(kLsr) & kLsrDr); ++i) got += static_cast<char>(rx.R(kRbr));
  }
  while (rx.R(kLsr) & kLsrDr) got += static_cast<char>(rx.R(kRbr));
  EXPECT_EQ(got, fed);
  EXPECT_EQ(rx.R(kLsr) & kLsrOe, 0) << "a receiver that was read in time never overran";

  Rig tx(Model::k16550A, true);
  const int64_t c = tx.chip.CharTime();
  tx.W(kFcr, 0x01);
  std::string written;
  for (int round = 0; round < 12; ++round) {
    // Each round starts with the transmitter idle, so its seven bytes need exactly seven character
    // times. Twelve rounds write 84 bytes, which takes a 16-byte FIFO round more than five times.
    ASSERT_EQ(tx.R(kLsr) & kLsrTemt, kLsrTemt);
    for (int i = 0; i < 7; ++i) {
      written += static_cast<char>('a' + (round * 7 + i) % 26);
      tx.W(kThr, static_cast<uint8_t>(written.back()));
    }
    tx.At(tx.t + 7 * c);
  }
  EXPECT_EQ(tx.Sent(), written);
}

// The chip is looked at late (the host did not run its thread in time):
// each character still gets a full character time to be read once it can be.
TEST(UartChip, LateLookAtTheLineDoesNotOverrun) {
  Rig r(Model::k16450, true);
  const int64_t c = r.chip.CharTime();
  r.Feed("ab");
  // Both characters would have ended by 2c. Seen first at 5c, 'a' comes in then and 'b' follows at
  // 6c, which leaves a full character time to read 'a'.
  r.At(5 * c);
  EXPECT_EQ(r.R(kLsr) & (kLsrDr | kLsrOe), kLsrDr);
  EXPECT_EQ(r.R(kRbr), 'a');
  r.At(6 * c);
  EXPECT_EQ(r.R(kLsr) & (kLsrDr | kLsrOe), kLsrDr);
  EXPECT_EQ(r.R(kRbr), 'b');
}

TEST(UartChip, ReceiverWaitsWhileTheCpuOwesTheInterrupt) {
  // Captured by reference, so the test can change the answer while the chip runs. It is declared
  // before the rig and therefore outlives the chip that holds the callback.
  bool owed = true;
  Rig r(Model::k16450, true);
  r.chip.SetServiceOwed([&] { return owed; });
  const int64_t c = r.chip.CharTime();
  r.Feed("xyz");
  // 'x' arrives at c and stays unread until 10c. With the interrupt owed, the line is held back
  // all that time instead of overrunning.
  for (int i = 1; i <= 10; ++i) r.At(i * c);
  EXPECT_EQ(r.R(kLsr) & kLsrOe, 0);
  EXPECT_EQ(r.R(kRbr), 'x');
  EXPECT_EQ(r.R(kLsr) & kLsrDr, 0) << "the next one follows a character time later";
  r.At(11 * c);
  EXPECT_EQ(r.R(kRbr), 'y');
  owed = false;
  r.At(12 * c);
  r.At(13 * c);
  EXPECT_EQ(r.R(kLsr) & kLsrOe, 0) << "'z' came in on its own";
  // 'z' is still unread and nothing is owed any more, so the receiver no longer waits and 'w'
  // takes its place.
  r.Feed("w");
  r.At(14 * c);
  r.At(15 * c);
  EXPECT_EQ(r.R(kLsr) & kLsrOe, kLsrOe) << "unread for a character time with no interrupt owed";
  EXPECT_EQ(r.R(kRbr), 'w');
}

TEST(UartChip, ReceivesFromTheLineOneCharacterTimeApart) {
  Rig r(Model::k16450, true);
  const int64_t c = r.chip.CharTime();
  r.Feed("hello");
  std::string got;
  for (int i = 1; i <= 5; ++i) {
    // Looking one nanosecond before and then exactly at each arrival pins the spacing to one
    // character time. Reading at once keeps the receiver empty for the next character.
    r.At(i * c - 1);
    EXPECT_EQ(r.R(kLsr) & kLsrDr, 0) << i;
    r.At(i * c);
    got += static_cast<char>(r.R(kRbr));
  }
  EXPECT_EQ(got, "hello");
}

TEST(UartChip, LineErrorsLatchUntilLsrIsRead) {
  const struct { uint8_t errors; } cases[] = {{kLsrPe}, {kLsrFe}, {kLsrBi}, {kLsrPe | kLsrFe}};
  for (Model m : kModels) {
    for (const auto& c : cases) {
      SCOPED_TRACE(ModelName(m));
      Rig r(m);
      r.W(kMcr, kMcrOut2);
      // Only the line status interrupt is enabled, so the output follows the error bits and not
      // the received character.
      r.W(kIer, kIerLine);
      r.Feed("e", c.errors);
      EXPECT_TRUE(r.chip.IrqOutput());
      EXPECT_EQ(r.R(kRbr), 'e');
      EXPECT_EQ(r.R(kLsr) & kLsrErrors, c.errors) << "kept after the character was read";
      EXPECT_EQ(r.R(kLsr) & kLsrErrors, 0);
      EXPECT_FALSE(r.chip.IrqOutput());
    }
  }
}

TEST(UartChip, FifoShowsEachErrorWithItsCharacter) {
  Rig r(Model::k16550A);
  r.W(kFcr, 0x01);
  r.Feed("a");
  // The framing error bit speaks for the character at the top of the FIFO, while kLsrFifoError
  // speaks for the whole FIFO. That is why the first LSR read shows only the latter.
  r.Feed("b", kLsrFe);
  EXPECT_EQ(r.R(kLsr) & (kLsrFe | kLsrFifoError), kLsrFifoError) << "error further down the FIFO";
  EXPECT_EQ(r.R(kRbr), 'a');
  EXPECT_EQ(r.R(kLsr) & (kLsrFe | kLsrFifoError), kLsrFe | kLsrFifoError) << "'b' at the top";
  // The read before this one cleared both bits, although 'b' itself has not been read yet.
  EXPECT_EQ(r.R(kLsr) & (kLsrFe | kLsrFifoError), 0);
}

TEST(UartChip, ModemStatusChangeBits) {
  const struct {
    uint8_t from, to, changes;
  } cases[] = {
      {0, kMsrCts, kMsrDcts},
      {kMsrCts, 0, kMsrDcts},
      {0, kMsrDsr, kMsrDdsr},
      {0, kMsrDcd, kMsrDdcd},
      {kMsrDcd, 0, kMsrDdcd},
      {0, kMsrRi, 0},         // ring starting: no change bit
      {kMsrRi, 0, kMsrTeri},  // trailing edge of ring
      {kMsrCts | kMsrDsr, kMsrCts | kMsrDsr, 0},
  };
  for (const auto& c : cases) {
    Rig r(Model::k16450);
    r.W(kMcr, kMcrOut2);
    r.W(kIer, kIerModem);
    r.chip.SetLineInputs(c.from);
    // Clears the change bits made by reaching the starting state, which would otherwise mix with
    // those of the step under test.
    r.R(kMsr);
    r.chip.SetLineInputs(c.to);
    EXPECT_EQ(r.chip.IrqOutput(), c.changes != 0) << int(c.from) << "->" << int(c.to);
    EXPECT_EQ(r.R(kMsr), c.to | c.changes);
    EXPECT_EQ(r.R(kMsr), c.to) << "read clears the change bits";
  }
}

TEST(UartChip, LoopbackTurnsTransmitterIntoReceiverAndOutputsIntoInputs) {
  for (Model m : kModels) {
    SCOPED_TRACE(ModelName(m));
    Rig r(m);
    // The inputs are turned on and their change bits read away first, so the changes seen after
    // entering loopback come from the switch alone.
    r.chip.SetLineInputs(kMsrDcd | kMsrCts | kMsrDsr);
    r.R(kMsr);
    r.Feed("L");  // the line is cut off in loopback
    r.R(kRbr);
    r.W(kMcr, kMcrLoop);
    EXPECT_EQ(r.R(kMsr), kMsrDdcd | kMsrDcts | kMsrDdsr) << "inputs now come from MCR, all off";
    EXPECT_FALSE(r.chip.Pins().dtr);
    const struct {
      uint8_t mcr, msr;
    } map[] = {{kMcrDtr, kMsrDsr}, {kMcrRts, kMsrCts}, {kMcrOut1, kMsrRi}, {kMcrOut2, kMsrDcd}};
    // The mask drops the change bits, which differ from step to step, and leaves the four input
    // levels.
    for (const auto& e : map) {
      r.W(kMcr, kMcrLoop | e.mcr);
      EXPECT_EQ(r.R(kMsr) & 0xF0, e.msr);
      r.W(kMcr, kMcrLoop);
      EXPECT_EQ(r.R(kMsr) & 0xF0, 0);
    }
    // OUT1 stands in for the ring input, so turning it on and off again makes the trailing edge
    // that sets the TERI bit.
    r.W(kMcr, kMcrLoop | kMcrOut1);
    r.R(kMsr);
    r.W(kMcr, kMcrLoop);
    EXPECT_EQ(r.R(kMsr) & kMsrTeri, kMsrTeri);
    r.W(kThr, 0x5A);
    EXPECT_EQ(r.R(kLsr) & kLsrDr, kLsrDr);
    EXPECT_EQ(r.R(kRbr), 0x5A);
    // In loopback even an unpaced chip delivers at once and does not wait for a read, so the
    // second write overruns.
    r.W(kThr, 1);
    r.W(kThr, 2);
    EXPECT_EQ(r.R(kLsr) & kLsrOe, kLsrOe) << "second byte overran the first";
    EXPECT_EQ(r.R(kRbr), 2);
    EXPECT_EQ(r.Sent(), "") << "nothing reaches the line";
    r.W(kMcr, kMcrDtr);
    EXPECT_EQ(r.R(kMsr) & 0xF0, kMsrDcd | kMsrCts | kMsrDsr) << "the line's inputs again";
  }
}

TEST(UartChip, BreakSwallowsTheCharacterOnTheLineAndIsReceivedInLoopback) {
  Rig r(Model::k16450, true);
  const int64_t c = r.chip.CharTime();
  r.W(kThr, 0);
  // The break begins while the character is still in the shift register. The character takes its
  // time and leaves the transmitter empty at c, but no byte goes out.
  r.W(kLcr, 0x03 | kLcrBreak);
  EXPECT_TRUE(r.chip.Pins().breakOn);
  r.At(c);
  EXPECT_EQ(r.R(kLsr) & kLsrTemt, kLsrTemt);
  r.W(kLcr, 0x03);
  EXPECT_EQ(r.Sent(), "");
  r.W(kMcr, kMcrLoop);
  r.W(kLcr, 0x03 | kLcrBreak);
  // With the break on, the receiver gets a zero byte marked as a break in place of 'k'.
  r.W(kThr, 'k');
  r.At(2 * c);
  EXPECT_EQ(r.R(kLsr) & (kLsrBi | kLsrDr), kLsrBi | kLsrDr);
  EXPECT_EQ(r.R(kRbr), 0);
}

TEST(UartChip, ScratchRegisterIsMissingOnThe8250B) {
  for (Model m : kModels) {
    Rig r(m);
    r.W(kScr, 0x5A);
    EXPECT_EQ(r.R(kScr), m == Model::k8250B ? 0xFF : 0x5A) << ModelName(m);
  }
}

TEST(UartChip, TransmitterHoldsWhileTheLineTakesNothing) {
  Rig r(Model::k16450);
  const size_t n = UartChip::kOutboundLimit + 1;
  size_t written = 0;
  // Writes as a driver would, while THR reads empty. The count bound ends the loop if the
  // transmitter does not stop at the limit.
  while (written < n + 1 && (r.R(kLsr) & kLsrThre)) {
    r.W(kThr, static_cast<uint8_t>(written));
    ++written;
  }
  EXPECT_EQ(r.Sent().size(), UartChip::kOutboundLimit);
  EXPECT_EQ(r.R(kLsr) & kLsrThre, 0) << "the holding register stays full";
  // Outbound() gives the chip's own buffer, so this really empties it. The chip learns of the room
  // from OutboundDrained, and then sends on the bytes it was holding.
  r.chip.Outbound().clear();
  r.chip.OutboundDrained(r.t);
  EXPECT_EQ(r.Sent().size(), written - UartChip::kOutboundLimit) << "nothing was lost";
}

// With a lead the transmitter finishes characters early, so the driver can
// refill in time, but each byte keeps the time its last bit leaves.
TEST(UartChip, TransmitterAheadOfTheLineKeepsEveryByteItsTime) {
  Rig r(Model::k16450, true);
  const int64_t c = r.chip.CharTime();
  // 'a' ends at c and 'b' at 2c, both within the lead of 3c, so the chip finishes them at time 0.
  // OutboundDue still counts a byte only from its own end time on.
  r.chip.SetTransmitLead(3 * c);
  r.W(kThr, 'a');
  r.W(kThr, 'b');
  EXPECT_EQ(r.Sent(), "ab") << "both finished ahead of time";
  EXPECT_EQ(r.R(kLsr) & kLsrTemt, kLsrTemt);
  EXPECT_EQ(r.chip.OutboundDue(c - 1), 0u);
  EXPECT_EQ(r.chip.OutboundDue(c), 1u);
  EXPECT_EQ(r.chip.OutboundDue(2 * c), 2u);
  r.At(c / 2);
  r.W(kThr, 'x');  // the next one starts where 'b' ends
  r.chip.Outbound().erase(0, 2);
  r.chip.OutboundDrained(r.t);
  // 'x' was written at c / 2 but starts at 2c, behind 'b', and so ends at 3c. 'L' follows it and
  // is heard at 4c.
  EXPECT_EQ(r.chip.OutboundNextAt(), 3 * c);
  r.W(kMcr, kMcrLoop);
  r.W(kThr, 'L');
  EXPECT_EQ(r.R(kLsr) & kLsrDr, 0) << "no lead in loopback: the receiver hears it at its time";
  r.At(4 * c);
  EXPECT_EQ(r.R(kRbr), 'L');
}

// When the pins move (a hang-up, a new speed), the line is given at once
// what the transmitter had finished by then, early or not; what it
// finishes after the move keeps its own time.
TEST(UartChip, TheBytesBeforeAMoveOfThePinsAreTheOnesFinishedByThen) {
  struct Move {
    const char* what;
    int reg;
    uint8_t value;
  };
  // The first two moves each drop one of the two modem outputs set below; the third changes the
  // framing.
  const Move moves[] = {{"RTS dropped", kMcr, kMcrDtr}, {"DTR dropped", kMcr, kMcrRts}, {"seven bits", kLcr, 0x02}};
  for (const Move& m : moves) {
    SCOPED_TRACE(m.what);
    Rig r(Model::k16450, true);
    r.W(kMcr, kMcrDtr | kMcrRts);
    const int64_t c = r.chip.CharTime();
    // A lead of ten character times lets all three bytes finish at time 0, so the count before the
    // move cannot come from the clock.
    r.chip.SetTransmitLead(10 * c);
    EXPECT_EQ(r.chip.OutboundBeforePins(), 0u);
    r.W(kThr, 'a');
    r.W(kThr, 'b');
    r.W(m.reg, m.value);
    r.W(kThr, 'c');
    ASSERT_EQ(r.Sent(), "abc") << "all three finished ahead of time";
    EXPECT_EQ(r.chip.OutboundBeforePins(), 2u);
    EXPECT_EQ(r.chip.OutboundDue(r.t), 0u) << "none of them due yet";
    // Takes 'a' as the line would. OutboundDrained must follow, so that the count before the move
    // goes down from 2 to 1.
    r.chip.Outbound().erase(0, 1);
    r.chip.OutboundDrained(r.t);
    EXPECT_EQ(r.chip.OutboundBeforePins(), 1u) << "what the line took is gone from the count";
  }
}

}  // namespace
}  // namespace pc::uart
