// Opening and closing ports on the bus: resources, presence and types,
// every failure of OpenPort, the interrupt controllers and vectors, what
// closing leaves on the line, and closing at program end.
#include <gtest/gtest.h>

#include "platform/bios/bios.h"
#include "platform/dos/dos.h"
#include "serial/flow_control.h"
#include "serial/uart_probe.h"
#include "tests/serial/serial_fixture.h"

namespace serial_test {
namespace {

// Two empty handlers with different addresses, so a test can tell whether closing put back the
// very vector that was there before.
void ForeignHandler() {}
void OtherForeignHandler() {}

// Reads the mask bit of an IRQ from the controller it belongs to: IRQ 10 is on the second one, bit
// 10 & 7 = 2.
bool Masked(int irq) {
  const uint8_t mask = pc::machine::PicMask(irq < 8 ? 0 : 1);
  return (mask & (1u << (irq & 7))) != 0;
}

class UartOpenTest : public SerialTest {};

TEST_F(UartOpenTest, OpensEveryModelAndMovesDataBothWays) {
  struct Case {
    Model model;
    bool is8250B;
  };
  const Case cases[] = {{Model::k8250B, true}, {Model::k16450, false}, {Model::k16550, false}, {Model::k16550A, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ModelName(c.model));
    RecordingUart& uart = AddUart(0x3F8, 4, c.model);
    uart.Preset(0x00, 0x03, 0x03, 12);  // 9600 8N1, DTR and RTS up
    // IRQ 4 arrives at vector 4 + 8 = 0x0C. The handler must be in place before Open, which saves
    // the vector for ClosePort to put back.
    pc::machine::SetVector(0x0C, ForeignHandler);

    PortRecord* p = Open(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Is8250B, c.is8250B);
    EXPECT_EQ(p->Base, 0x3F8);
    EXPECT_EQ(p->Irq, 4);
    EXPECT_EQ(p->Vector, 0x0C);
    // Registry and interrupt slots count from 1, so the first port opened gets 1 in both.
    EXPECT_EQ(p->RegistryIndex, 1);
    EXPECT_EQ(p->InterruptSlotNo, 1);
    EXPECT_EQ(PortRegistry[1], p);
    EXPECT_EQ(p->Options, DefaultPortOptions);
    EXPECT_EQ(p->Baud, 9600);
    EXPECT_EQ(p->DataBits, 8);
    EXPECT_EQ(p->Parity, 0);
    EXPECT_EQ(p->StopBits, 1);
    // Opening decodes the framing found in the UART but leaves the LCR shadow at 0; SetLineParams
    // fills it.
    EXPECT_EQ(p->LcrShadow, 0);
    EXPECT_EQ(p->XonChar, 0x11);
    EXPECT_EQ(p->XoffChar, 0x13);
    EXPECT_EQ(p->SavedState.Mcr, 0x03);
    EXPECT_EQ(p->SavedState.Lcr, 0x03);
    EXPECT_EQ(p->SavedState.DivisorLow, 12);
    EXPECT_EQ(p->SavedState.DivisorHigh, 0);
    EXPECT_EQ(p->SavedState.Vector, ForeignHandler);
    EXPECT_EQ(uart.Ier(), 0x0D);
    EXPECT_EQ(uart.Mcr(), 0x0B) << "DTR and RTS as found, OUT2 on";
    EXPECT_EQ(pc::machine::GetVector(0x0C), InterruptEntries[1]);
    EXPECT_FALSE(Masked(4));

    // Receive returns once the handler has taken every byte, so both characters are in the buffer
    // when GetChar is called.
    Receive(uart, Bytes("Hi"));
    uint8_t ch = 0;
    GetChar(p, ch);
    EXPECT_EQ(ch, 'H');
    GetChar(p, ch);
    EXPECT_EQ(ch, 'i');
    EXPECT_EQ(AsyncError, 0);
    for (uint8_t b : Bytes("OK!")) PutChar(p, b);
    EXPECT_TRUE(WaitUntil([&] { return uart.Sent().size() == 3; }));
    EXPECT_EQ(uart.Sent(), Bytes("OK!"));
    // The handler may still be finishing after the last byte shows up in Sent(), so the port is
    // closed only when its buffer is empty and it has gone idle.
    EXPECT_TRUE(WaitUntil([&] { return p->OutCount == 0 && p->TxIdle; }));

    ClosePort(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(PortRegistry[1], nullptr);
    EXPECT_EQ(pc::machine::GetVector(0x0C), ForeignHandler);
    EXPECT_TRUE(Masked(4));
    // The whole heap is free again, so the record and both buffers were released.
    EXPECT_EQ(pc::dos::MemAvail(), kTestHeap);
    uarts_.clear();
  }
}

TEST_F(UartOpenTest, ClassifiesEachModelAndLeavesItsFifoAsFound) {
  struct Case {
    Model model;
    bool fifoOnBefore;
    UartType type;
    bool fifoOnAfter;
  };
  // clang-format off
  const Case cases[] = {
      {Model::k8250B, false, kUart8250B, false},   {Model::k16450, false, kUart16450, false},
      {Model::k16550, false, kUart16550, false},   {Model::k16550A, false, kUart16550A, false},
      {Model::k16550A, true, kUart16550A, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << ModelName(c.model) << " fifo " << c.fifoOnBefore);
    RecordingUart& uart = AddUart(0x2F8, 3, c.model);
    if (c.fifoOnBefore) uart.PresetFifoOn();
    // No port is opened in this test: presence and type are found from the base address alone.
    EXPECT_TRUE(UartPresent(0x2F8));
    EXPECT_EQ(ClassifyUart(0x2F8, false), c.type);
    EXPECT_EQ(uart.FifoOn(), c.fifoOnAfter);
    if (c.fifoOnAfter) {
      EXPECT_EQ(uart.FifoTrigger(), 3) << "receive trigger 14";
    }
    uarts_.clear();
  }
  // The last pass took its UART off the bus, so the same address now has nothing behind it.
  EXPECT_FALSE(UartPresent(0x2F8)) << "nothing on the bus";
  EXPECT_EQ(ClassifyUart(0x2F8, true), kUartNone);
}

TEST_F(UartOpenTest, FailedOpensLeaveANullHandleAndNothingAllocated) {
  RecordingUart& com1 = AddUart(0x3F8, 4);
  // One way for OpenPort to fail, with the error it must report. Sizes 9 and 65522 lie just
  // outside the accepted 10 to 65521. With 1500 bytes of heap, two buffers of 1000 cannot both
  // fit, which covers a failure part of the way through the allocations.
  struct Case {
    const char* what;
    uint8_t index;
    uint16_t inSize, outSize;
    size_t heap;
    uint8_t irq;  // put into the table for the index first; 0 keeps it
    uint16_t error;
  };
  // clang-format off
  const Case cases[] = {
      {"input 9", 0, 9, 100, kTestHeap, 0, 8901},
      {"input 65522", 0, 65522, 100, kTestHeap, 0, 8901},
      {"output 9", 0, 100, 9, kTestHeap, 0, 8901},
      {"output 65522", 0, 100, 65522, kTestHeap, 0, 8901},
      {"no memory for the record", 0, 100, 100, 64, 0, 8},
      {"no memory for a buffer", 0, 1000, 1000, 1500, 0, 8},
      {"nothing at COM2", 1, 100, 100, kTestHeap, 0, 8906},
      {"index 8", 8, 100, 100, kTestHeap, 0, 8906},
      {"index 255", 255, 100, 100, kTestHeap, 0, 8906},
      {"IRQ 16", 0, 100, 100, kTestHeap, 16, 8906},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting again puts back the resource table that an earlier row may have changed. It also
    // sets the heap to its full size, so the row's own heap and IRQ have to be set after it.
    PowerOn();
    pc::dos::ResetHeap(c.heap);
    if (c.irq != 0) SetPortResources(c.index, 0, c.irq, 0);
    com1.ClearAccesses();
    // The handle starts as an arbitrary non-null pointer, so a null afterwards must have been
    // written by OpenPort.
    PortRecord* p = reinterpret_cast<PortRecord*>(&com1);
    OpenPort(p, c.index, c.inSize, c.outSize);
    EXPECT_EQ(AsyncError, c.error);
    EXPECT_EQ(p, nullptr);
    // The heap deals in units of 8 bytes: 1500 gives 1496, while 64 and 600000 stay as they are.
    EXPECT_EQ(pc::dos::MemAvail(), c.heap / 8 * 8);
    EXPECT_EQ(PortRegistry[1], nullptr);
    // Even the rows aimed at COM1 fail before a single register is read or written.
    EXPECT_TRUE(com1.Accesses().empty()) << "COM1 touched";
  }
}

TEST_F(UartOpenTest, AcceptsTheSmallestAndLargestBuffers) {
  RecordingUart& uart = AddUart(0x3F8, 4);
  for (uint16_t size : {uint16_t(10), uint16_t(65521)}) {
    SCOPED_TRACE(size);
    PortRecord* p = Open(0, size, size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->InSize, size);
    // The end pointer lies exactly size bytes past the start, and an empty buffer reports all of
    // them as free, so no byte is set aside.
    EXPECT_EQ(p->InEnd - p->InBuf, size);
    EXPECT_EQ(p->OutEnd - p->OutBuf, size);
    uint16_t inFree, outFree, inUsed, outUsed;
    GetBufferStatus(p, inFree, outFree, inUsed, outUsed);
    EXPECT_EQ(inFree, size);
    EXPECT_EQ(outFree, size);
    ClosePort(p);
  }
  (void)uart;
}

void HookThatMustNotStay(void*, uint16_t&) {}
bool AbortThatMustNotStay() { return true; }

// A port opened where the last one's record was keeps none of its settings,
// flow state or hooks: a new port's record is made whole.
TEST_F(UartOpenTest, AReopenedPortKeepsNothingOfTheOneBefore) {
  AddUart(0x3F8, 4);
  PortRecord* first = Open(0);
  ASSERT_NE(first, nullptr);
  SetSoftwareFlow(first, true, 10, 10, kSwReceiveSide | kSwTransmitSide);
  SetFlowChars(first, 'G', 'S', false);
  ClearPortOptions(first, 0xFFFF);
  int cookie = 0;
  first->XoffReceived = true;
  first->XoffSent = true;
  first->TxHold = TxHoldReason::kXoff;
  first->ErrorModulo = true;
  first->BufferedOutput = false;
  first->ErrorProc = HookThatMustNotStay;
  first->ErrorData = &cookie;
  first->AbortFunc = AbortThatMustNotStay;
  ClosePort(first);

  PortRecord* p = Open(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Options, DefaultPortOptions);
  EXPECT_EQ(p->SwFlowOptions, 0);
  EXPECT_EQ(p->XonChar, 0x11);
  EXPECT_EQ(p->XoffChar, 0x13);
  EXPECT_FALSE(p->XoffReceived);
  EXPECT_FALSE(p->XoffSent);
  EXPECT_EQ(p->TxHold, TxHoldReason::kNotHeld);
  EXPECT_FALSE(p->ErrorModulo);
  EXPECT_TRUE(p->BufferedOutput);
  EXPECT_TRUE(p->TxIdle);
  EXPECT_EQ(p->ErrorProc, DefaultErrorProc);
  EXPECT_EQ(p->ErrorData, nullptr);
  EXPECT_EQ(p->AbortFunc, DefaultAbortFunc);
  EXPECT_EQ(p->CloseProc, ClosePort);
  EXPECT_EQ(p->InCount + p->OutCount + p->InOverflow, 0);
  EXPECT_EQ(p->InHead, p->InBuf);
  EXPECT_EQ(p->OutTail, p->OutBuf);
}

TEST_F(UartOpenTest, AFifthPortFindsNoSlot) {
  AddUart(0x3F8, 4);
  AddUart(0x2F8, 3);
  AddUart(0x3E8, 4);
  AddUart(0x2E8, 3);
  AddUart(0x4220, 3);
  // Four ports fill the interrupt slots. They use only IRQ 3 and 4 between them, so it is the
  // slots that run out and not the interrupts.
  PortRecord* ports[4];
  for (uint8_t i = 0; i < 4; ++i) {
    ports[i] = Open(i);
    ASSERT_NE(ports[i], nullptr);
    EXPECT_EQ(ports[i]->RegistryIndex, i + 1);
    EXPECT_EQ(ports[i]->InterruptSlotNo, i + 1);
  }
  const size_t heapWithFour = pc::dos::MemAvail();
  // Again a non-null start value, to show that the failed open clears the handle.
  PortRecord* fifth = reinterpret_cast<PortRecord*>(ports);
  OpenPort(fifth, 4, 100, 100);
  EXPECT_EQ(AsyncError, 2900);
  EXPECT_EQ(fifth, nullptr);
  EXPECT_EQ(pc::dos::MemAvail(), heapWithFour);

  // Closing the second port frees slot 2. The fifth port, on IRQ 3 and so vector 0x0B, takes it
  // over along with interrupt entry 2.
  ClosePort(ports[1]);
  fifth = Open(4);
  ASSERT_NE(fifth, nullptr);
  EXPECT_EQ(fifth->RegistryIndex, 2) << "the lowest free slot";
  EXPECT_EQ(pc::machine::GetVector(0x0B), InterruptEntries[2]);
}

TEST_F(UartOpenTest, Com3ResourcesDependOnTheMachine) {
  // A machine type and an address mode, with the base, IRQ and vector the opened port must end up
  // with.
  struct Case {
    const char* what;
    pc::bios::Machine machine;
    uint8_t mode;
    uint16_t base;
    uint8_t irq, vector;
  };
  const Case cases[] = {
      {"PS/2 by machine", pc::bios::Machine::kPs2, kByMachine, 0x3220, 3, 0x0B},
      {"AT by machine", pc::bios::Machine::kAt, kByMachine, 0x3E8, 4, 0x0C},
      {"always PS/2 on an AT", pc::bios::Machine::kAt, kAlwaysPs2, 0x3220, 3, 0x0B},
      {"always standard on a PS/2", pc::bios::Machine::kPs2, kAlwaysStandard, 0x3E8, 4, 0x0C},
      {"mode 7 keeps the table", pc::bios::Machine::kPs2, 7, 0x3000, 5, 0x0D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::bios::SetMachineForTest(c.machine);
    // The mode is set after this call because starting the library puts it back to kByMachine.
    PowerOn();
    Com34AddressMode = c.mode;
    // These values differ from both built-in sets. The three known modes override them at COM3,
    // and mode 7 lets them through.
    SetPortResources(2, 0x3000, 5, 0x0D);  // the BBS's own values for COM3
    EXPECT_EQ(AsyncError, 0);
    // The UART is placed only where the port is expected, so Open would fail if another base were
    // chosen.
    AddUart(c.base, c.irq);
    PortRecord* p = Open(2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Base, c.base);
    EXPECT_EQ(p->Irq, c.irq);
    EXPECT_EQ(p->Vector, c.vector);
    EXPECT_EQ(pc::machine::GetVector(c.vector), InterruptEntries[1]);
    ClosePort(p);
    uarts_.clear();
  }
  // The machine type outlives PowerOn, as the loop above relies on, so it is put back for the
  // tests that follow.
  pc::bios::SetMachineForTest(pc::bios::Machine::kAt);
}

TEST_F(UartOpenTest, SetPortResourcesKeepsEntriesGivenAsZero) {
  // Each call sets one value and passes 0 for the other two. If 0 were stored, the later calls
  // would wipe out what the earlier ones set.
  SetPortResources(1, 0x2F0, 0, 0);
  SetPortResources(1, 0, 5, 0);
  SetPortResources(1, 0, 0, 0x0D);
  EXPECT_EQ(PortBaseTable[1], 0x2F0);
  EXPECT_EQ(PortIrqTable[1], 5);
  EXPECT_EQ(PortVectorTable[1], 0x0D);
  // A port number beyond the table is reported with 8906, the code OpenPort gives for one.
  SetPortResources(255, 0x100, 1, 1);
  EXPECT_EQ(AsyncError, 8906);
}

TEST_F(UartOpenTest, HighIrqUsesTheSecondControllerAndTheCascade) {
  RecordingUart& uart = AddUart(0x3F8, 10);
  // IRQs 8 to 15 arrive at vectors 0x70 to 0x77, so IRQ 10 belongs to 0x72.
  SetPortResources(0, 0, 10, 0x72);
  pc::machine::SetVector(0x72, ForeignHandler);
  // Masks IRQ 2 on the first controller. The second controller reports through that input, so Open
  // has to unmask it as well as IRQ 10.
  pc::machine::Out(0x21, pc::machine::In(0x21) | 0x04);
  ASSERT_TRUE(Masked(10));
  ASSERT_TRUE(Masked(2));
  PortRecord* p = Open(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Options & kOptSecondPic, kOptSecondPic);
  EXPECT_FALSE(Masked(10));
  EXPECT_FALSE(Masked(2)) << "cascade input";
  EXPECT_EQ(pc::machine::GetVector(0x72), InterruptEntries[1]);

  // Bytes keep arriving only if each interrupt was acknowledged on both
  // controllers.
  Receive(uart, Bytes("abc"));
  EXPECT_EQ(p->InCount, 3);

  // Even a request to clear all sixteen bits leaves kOptSecondPic, which Open set because of the
  // high IRQ.
  ClearPortOptions(p, 0xFFFF);
  EXPECT_EQ(p->Options, kOptSecondPic);
  ClosePort(p);
  EXPECT_TRUE(Masked(10));
  // Masking the cascade would silence every other device on the second controller too.
  EXPECT_FALSE(Masked(2)) << "closing masks only its own IRQ";
  EXPECT_EQ(pc::machine::GetVector(0x72), ForeignHandler);
}

TEST_F(UartOpenTest, ClosingWithTheDoorsOptionsKeepsTheLineUp) {
  struct Case {
    const char* what;
    uint16_t clear;    // ClearPortOptions before closing
    uint8_t mcrAfter;  // MCR once closed
    uint16_t divisorAfter;
    uint8_t lcrAfter;
  };
  // After 19200 7E1 the line has divisor 115200 / 19200 = 6 and LCR 0x02 + 0x18 = 0x1A. Clearing
  // 0x30 from 0x77 gives 0x47, which keeps these values and turns MCR 0x0B into 0x03. With 0x77
  // the 12 and 0x03 found at the open come back.
  const Case cases[] = {
      // The door's options (0x47): only the vector back and OUT2 off.
      {"0x47", 0x30, 0x03, 6, 0x1A},
      // 0x77: the registers as found, then MCR 0 drops DTR and RTS.
      {"0x77", 0x00, 0x00, 12, 0x03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingUart& uart = AddUart(0x3F8, 4);
    uart.Preset(0x00, 0x01, 0x03, 12);  // DTR up when the port is opened
    pc::machine::SetVector(0x0C, OtherForeignHandler);
    PortRecord* p = Open(0);
    ASSERT_NE(p, nullptr);
    ClearPortOptions(p, c.clear);
    // The settings differ from the preset ones in rate, framing and RTS, so registers left alone
    // can be told from registers put back.
    SetLineParams(p, 19200, 2, 7, 1);
    SetDTR(p, true);
    SetRTS(p, true);
    ASSERT_EQ(uart.Mcr(), 0x0B);
    // From here on the record holds only what ClosePort writes, which the MCR check below depends
    // on.
    uart.ClearAccesses();
    ClosePort(p);
    EXPECT_EQ(uart.Mcr(), c.mcrAfter);
    // The UART's interrupts are switched off under both sets of options.
    EXPECT_EQ(uart.Ier(), 0x00);
    EXPECT_EQ(uart.Divisor(), c.divisorAfter);
    EXPECT_EQ(uart.Lcr(), c.lcrAfter);
    EXPECT_EQ(pc::machine::GetVector(0x0C), OtherForeignHandler);
    EXPECT_TRUE(Masked(4));
    if (c.clear == 0) {
      // The saved MCR goes back first, and only then is the line dropped.
      std::vector<uint8_t> mcrWrites;
      for (const auto& w : uart.Writes())
        if (w.offset == 4) mcrWrites.push_back(w.value);
      ASSERT_GE(mcrWrites.size(), 2u);
      // In the opposite order the saved 0x01 would raise DTR again after the drop.
      EXPECT_EQ(mcrWrites[mcrWrites.size() - 2], 0x01);
      EXPECT_EQ(mcrWrites.back(), 0x00);
    }
    uarts_.clear();
  }
}

TEST_F(UartOpenTest, OpenPortConfiguredSetsLinesAndUndoesItselfOnABadRate) {
  struct Case {
    uint16_t options;
    uint8_t mcr;
  };
  // The first two rows differ only in bit 0x40: with it DTR and RTS are up (0x0B), without it both
  // are down and only OUT2 stays (0x08). The UART starts with both lines up, so 0x08 means they
  // were actively dropped.
  for (const Case& c : {Case{0x0077, 0x0B}, Case{0x0037, 0x08}, Case{0x1040, 0x0B}}) {
    SCOPED_TRACE(c.options);
    RecordingUart& uart = AddUart(0x3F8, 4);
    uart.Preset(0x00, 0x03, 0x03, 12);
    PortRecord* p = nullptr;
    OpenPortConfigured(p, 0, 2400, 0, 8, 1, 100, 100, c.options);
    ASSERT_EQ(AsyncError, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(uart.Mcr(), c.mcr);
    EXPECT_EQ(uart.Divisor(), 48);
    // 0x1040 loses bit 0x1000 and is stored as 0x0040, since IRQ 4 is on the first controller.
    EXPECT_EQ(p->Options, c.options & ~kOptSecondPic) << "bit 0x1000 is the port's own";
    ClosePort(p);
    uarts_.clear();
  }

  AddUart(0x3F8, 4);
  pc::machine::SetVector(0x0C, ForeignHandler);
  PortRecord* p = nullptr;
  // 50 baud is below the lowest rate of 110. The checks that follow require the vector, the IRQ
  // mask, the registry and the heap to be as they were before the call.
  OpenPortConfigured(p, 0, 50, 0, 8, 1, 100, 100, 0x77);
  EXPECT_EQ(AsyncError, 18903);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(PortRegistry[1], nullptr);
  EXPECT_EQ(pc::machine::GetVector(0x0C), ForeignHandler);
  EXPECT_TRUE(Masked(4));
  EXPECT_EQ(pc::dos::MemAvail(), kTestHeap);
  // A second open shows what the handle cannot: the interrupt slot is free again too.
  p = Open(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->InterruptSlotNo, 1) << "the slot was given back";
}

// A test harness starts the library as the program does, whatever the test
// before it left behind.
TEST_F(UartOpenTest, StartingTheLibraryAgainStartsFromPowerOn) {
  AddUart(0x3F8, 4);
  PortRecord* left = Open(0);
  ASSERT_NE(left, nullptr);
  // This and the next three lines spoil the resource table, the address mode, the operations table
  // and the error code, each of which is checked after the restart.
  SetPortResources(1, 0x100, 9, 0x71);
  Com34AddressMode = kAlwaysPs2;
  PortOperations.CharReady = nullptr;
  AsyncError = 77;

  // Called without the machine and heap resets of PowerOn, so what is checked below is the work of
  // the library's own start.
  StartSerialLibrary();
  EXPECT_EQ(AsyncError, 0);
  EXPECT_EQ(PortOperations.CharReady, CharReady);
  EXPECT_EQ(PortOperations.ReportError, ReportError);
  for (int slot = 1; slot <= kRegistrySlots; ++slot) EXPECT_EQ(PortRegistry[slot], nullptr) << slot;
  for (int slot = 1; slot <= kInterruptSlots; ++slot) EXPECT_FALSE(UartDriver.InterruptSlotTaken[slot]) << slot;
  EXPECT_EQ(PortBaseTable[1], 0x2F8);
  EXPECT_EQ(PortIrqTable[1], 3);
  EXPECT_EQ(PortVectorTable[1], 0x0B);
  EXPECT_EQ(Com34AddressMode, kByMachine);

  // The port left open was never closed, yet a new one gets the first slot in both tables.
  PortRecord* p = Open(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->RegistryIndex, 1);
  EXPECT_EQ(p->InterruptSlotNo, 1);
}

TEST_F(UartOpenTest, ProgramEndClosesWhatIsStillOpen) {
  AddUart(0x3F8, 4);
  AddUart(0x2F8, 3);
  // A different handler on each vector would show if the two were swapped on the way back.
  pc::machine::SetVector(0x0C, ForeignHandler);
  pc::machine::SetVector(0x0B, OtherForeignHandler);
  PortRecord* a = Open(0);
  PortRecord* b = Open(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The exit chain closes the ports without these two variables, which keep their old values. The
  // records are freed by then, as the heap check shows, so a and b must not be used after this.
  pc::dos::RunExitChain();
  EXPECT_EQ(PortRegistry[1], nullptr);
  EXPECT_EQ(PortRegistry[2], nullptr);
  EXPECT_EQ(pc::machine::GetVector(0x0C), ForeignHandler);
  EXPECT_EQ(pc::machine::GetVector(0x0B), OtherForeignHandler);
  EXPECT_TRUE(Masked(4));
  EXPECT_TRUE(Masked(3));
  EXPECT_EQ(pc::dos::MemAvail(), kTestHeap);
}

}  // namespace
}  // namespace serial_test
