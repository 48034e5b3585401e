// The port layer on its own: the table before a device layer is installed,
// error reporting, option bits, time-outs and draining. No UART is needed.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/events.h"
#include "platform/dos/dos.h"
#include "serial/port.h"
#include "serial/uart_driver.h"

namespace {

// Gives each test a freshly initialized port layer and a port record that no open call has
// touched, carrying the default error and abort functions. Tests set the record's fields directly
// and call the layer on it. The exit chain is reset before and after, so that entries one test
// leaves there do not reach the next.
class PortLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::dos::ResetHeap(600000);
    pc::dos::ResetExitChain();
    InitPortLayer();
    InitTickTimer();
    // The parentheses value-initialize the record, whose raw storage would otherwise hold
    // arbitrary bytes.
    record_ = new (storage_) PortRecord();
    record_->ErrorProc = DefaultErrorProc;
    record_->AbortFunc = DefaultAbortFunc;
  }
  void TearDown() override {
    // Placement new has no matching automatic cleanup: the destructor must be called by hand, and
    // before the storage goes away with the fixture.
    record_->~PortRecord();
    pc::dos::ResetExitChain();
    // Some tests switch to the manual clock, which is process-wide and would stand still for the
    // tests after them.
    pc::clock::UseRealClock();
  }

  alignas(PortRecord) unsigned char storage_[sizeof(PortRecord)];
  PortRecord* record_ = nullptr;
};

TEST_F(PortLayerTest, EverySlotReportsNotInstalledUntilTheDriverIs) {
  PortOperationTable& t = PortOperations;
  PortRecord* const p = record_;
  // Open and close take this pointer itself, so a copy is passed and compared with p at the end.
  PortRecord* handle = p;
  // The outputs start at 1 or true, so a default that cleared them would be noticed.
  int32_t baud = 1;
  uint8_t b1 = 1, b2 = 1, b3 = 1, ch = 1;
  bool f1 = true, f2 = true;
  uint16_t w1 = 1, w2 = 1, w3 = 1, w4 = 1;
  UartState state;

  struct Call {
    const char* slot;
    std::function<int()> run;  // the slot's result, or -1 for none
    int expected;
  };
  // clang-format off
  const Call calls[] = {
      {"OpenPortConfigured", [&] { t.OpenPortConfigured(handle, 0, 9600, 0, 8, 1, 100, 100, 0x77); return -1; }, -1},
      {"OpenPort", [&] { t.OpenPort(handle, 0, 100, 100); return -1; }, -1},
      {"ClosePort", [&] { t.ClosePort(handle); return -1; }, -1},
      {"SetLineParams", [&] { t.SetLineParams(p, 9600, 0, 8, 1); return -1; }, -1},
      {"GetLineParams", [&] { t.GetLineParams(p, baud, b1, b2, b3, true); return -1; }, -1},
      {"SetModemControl", [&] { t.SetModemControl(p, true, true); return -1; }, -1},
      {"GetModemControl", [&] { t.GetModemControl(p, f1, f2); return -1; }, -1},
      {"GetChar", [&] { t.GetChar(p, ch); return -1; }, -1},
      {"PeekChar", [&] { t.PeekChar(p, ch, 1); return -1; }, -1},
      {"PutChar", [&] { t.PutChar(p, 'x'); return -1; }, -1},
      {"StartTransmitter", [&] { t.StartTransmitter(p); return -1; }, -1},
      {"CharReady", [&] { return int(t.CharReady(p)); }, 0},
      {"TransmitReady", [&] { return int(t.TransmitReady(p)); }, 0},
      {"SendBreak", [&] { t.SendBreak(p); return -1; }, -1},
      {"ActivatePort", [&] { t.ActivatePort(p, true); return -1; }, -1},
      {"DeactivatePort", [&] { t.DeactivatePort(p, true); return -1; }, -1},
      {"SaveUartState", [&] { t.SaveUartState(p, state); return -1; }, -1},
      {"RestoreUartState", [&] { t.RestoreUartState(p, state); return -1; }, -1},
      {"GetLineStatus", [&] { return int(t.GetLineStatus(p)); }, 0},
      {"GetModemStatus", [&] { return int(t.GetModemStatus(p)); }, 0},
      {"SetHardwareFlow", [&] { t.SetHardwareFlow(p, true, 10, 10, 8); return -1; }, -1},
      {"HardwareFlowState", [&] { return int(t.HardwareFlowState(p)); }, 0},
      {"SetSoftwareFlow", [&] { t.SetSoftwareFlow(p, true, 10, 10, 3); return -1; }, -1},
      {"SoftwareFlowState", [&] { return int(t.SoftwareFlowState(p)); }, 0},
      {"SetFlowChars", [&] { t.SetFlowChars(p, 1, 2, true); return -1; }, -1},
      {"GetBufferStatus", [&] { t.GetBufferStatus(p, w1, w2, w3, w4); return -1; }, -1},
      {"FlushBuffers", [&] { t.FlushBuffers(p, true, true); return -1; }, -1},
      {"SetPortResources", [&] { t.SetPortResources(0, 0x2F8, 3, 0x0B); return -1; }, -1},
  };
  // clang-format on
  for (const Call& c : calls) {
    // Cleared before each call; otherwise the 8905 of the slot before would hide one that reports
    // nothing.
    AsyncError = 0;
    EXPECT_EQ(c.run(), c.expected) << c.slot;
    EXPECT_EQ(AsyncError, 8905) << c.slot;
  }
  // This slot stays null until a driver is installed, which is why it is not among the calls
  // above.
  EXPECT_EQ(PortOperations.ReportError, nullptr);
  // Nothing was changed by any default.
  EXPECT_EQ(handle, p);
  EXPECT_EQ(baud, 1);
  EXPECT_EQ(ch, 1);
  EXPECT_TRUE(f1 && f2);
  EXPECT_EQ(w1 + w2 + w3 + w4, 4);
  EXPECT_EQ(p->OutCount, 0);
}

TEST_F(PortLayerTest, DriverInstallFillsEverySlotAndCloseOfNullIsQuiet) {
  InstallUartDriver();
  // Walks the table as an array of pointers. This holds as long as the table has nothing but
  // function pointers, each the size of a void*; a member of another kind would break the count.
  const auto* slots = reinterpret_cast<void* const*>(&PortOperations);
  for (size_t i = 0; i < sizeof(PortOperationTable) / sizeof(void*); ++i)
    EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
  PortRecord* none = nullptr;
  // A nonzero start shows that closing a null handle sets the code to 0, not that it leaves it
  // alone.
  AsyncError = 77;
  PortOperations.ClosePort(none);
  EXPECT_EQ(AsyncError, 0);
  EXPECT_EQ(none, nullptr);
}

struct HookLog {
  int calls = 0;
  void* data = nullptr;
  uint16_t code = 0;
};
// The hook is a plain function with no state of its own, so what it saw is kept here; a test must
// reset it first.
HookLog gHookLog;

void RecordingHook(void* data, uint16_t& code) {
  ++gHookLog.calls;
  gHookLog.data = data;
  gHookLog.code = code;
  code = 1;  // not read back
}

TEST_F(PortLayerTest, ReportErrorCallsOnlyAHookThatIsNotTheDefault) {
  gHookLog = {};
  ReportError(record_, 12921);
  EXPECT_EQ(AsyncError, 12921);
  EXPECT_EQ(gHookLog.calls, 0);

  int cookie = 0;
  record_->ErrorProc = RecordingHook;
  // The hook gets this pointer back unchanged, which the test checks by address.
  record_->ErrorData = &cookie;
  ReportError(record_, 18903);
  // Still 18903 although the hook stored 1 through its reference.
  EXPECT_EQ(AsyncError, 18903);
  EXPECT_EQ(gHookLog.calls, 1);
  EXPECT_EQ(gHookLog.data, &cookie);
  EXPECT_EQ(gHookLog.code, 18903);

  // With this set the ten-thousands are dropped from the stored code: 12923 becomes 2923.
  record_->ErrorModulo = true;
  ReportError(record_, 12923);
  EXPECT_EQ(AsyncError, 2923);
}

TEST_F(PortLayerTest, ClearPortOptionsNeverClearsTheSecondControllerBit) {
  struct Case {
    uint16_t before, bits, after;
  };
  // Bit 0x1000 survives even a mask of all ones: 0x1077 less 0xFFFF leaves 0x1000. The other bits
  // clear as asked: 0x0077 less 0x0030 leaves 0x0047.
  const Case cases[] = {
      {0x1077, 0xFFFF, 0x1000}, {0x0077, 0xFFFF, 0x0000}, {0x0077, 0x0030, 0x0047},
      {0x1077, 0x1000, 0x1077}, {0x0047, 0x0040, 0x0007},
  };
  for (const Case& c : cases) {
    record_->Options = c.before;
    ClearPortOptions(record_, c.bits);
    EXPECT_EQ(record_->Options, c.after) << std::hex << c.before << " less " << c.bits;
  }
}

struct ModemControlCall {
  bool dtr, rts;
};
std::vector<ModemControlCall> gModemCalls;

TEST_F(PortLayerTest, SetDtrAndSetRtsKeepTheOtherLine) {
  // The slot takes both lines at once, so SetDTR and SetRTS have to supply the line they do not
  // change from McrShadow, where bit 0 is DTR and bit 1 is RTS. With 0x0A, RTS is on and DTR off,
  // so SetDTR(true) must pass true for both.
  PortOperations.SetModemControl = [](PortRecord*, bool dtr, bool rts) { gModemCalls.push_back({dtr, rts}); };
  struct Case {
    uint8_t mcr;
    bool dtrCall;  // SetDTR, else SetRTS
    bool on;
    ModemControlCall expected;
  };
  const Case cases[] = {
      {0x0A, true, true, {true, true}},  {0x09, true, false, {false, false}},  {0x0B, true, false, {false, true}},
      {0x09, false, true, {true, true}}, {0x0A, false, false, {false, false}}, {0x0B, false, false, {true, false}},
  };
  for (const Case& c : cases) {
    gModemCalls.clear();
    record_->McrShadow = c.mcr;
    if (c.dtrCall) SetDTR(record_, c.on);
    else SetRTS(record_, c.on);
    ASSERT_EQ(gModemCalls.size(), 1u);
    EXPECT_EQ(gModemCalls[0].dtr, c.expected.dtr) << "MCR " << int(c.mcr);
    EXPECT_EQ(gModemCalls[0].rts, c.expected.rts) << "MCR " << int(c.mcr);
  }
}

TEST_F(PortLayerTest, ModemStatusReturnsTheShadowThenKeepsOnlyTheMask) {
  InstallUartDriver();
  // The value returned is the one before masking; what stays is 0x9B & 0xF0 = 0x90.
  record_->MsrShadow = 0x9B;
  EXPECT_EQ(ModemStatus(record_, 0xF0), 0x9B);
  EXPECT_EQ(record_->MsrShadow, 0x90);
  record_->MsrShadow = 0x8B;
  EXPECT_TRUE(CarrierDetect(record_));
  EXPECT_EQ(record_->MsrShadow, 0x8B) << "carrier test clears nothing";
  // Bit 0x80 is carrier. Here it is off while 0x08, the change bit for carrier, is on, so a test
  // of the wrong bit would fail.
  record_->MsrShadow = 0x3B;
  EXPECT_FALSE(CarrierDetect(record_));
}

TEST_F(PortLayerTest, BlocksComeFromTheDosHeap) {
  // With 64 bytes in all, a first block of 40 leaves 24, too few for the second.
  pc::dos::ResetHeap(64);
  void* a = nullptr;
  EXPECT_TRUE(AllocBlock(a, 40));
  EXPECT_NE(a, nullptr);
  // Starts as a non-null dummy, so the null below must have been written by the failed allocation.
  void* b = reinterpret_cast<void*>(1);
  EXPECT_FALSE(AllocBlock(b, 40));
  EXPECT_EQ(b, nullptr);
  FreeBlock(a, 40);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(pc::dos::MemAvail(), 64u);
  FreeBlock(a, 40);  // a null pointer is left alone
  EXPECT_EQ(pc::dos::MemAvail(), 64u);
}

TEST_F(PortLayerTest, InRangeIsInclusiveAndUnsigned) {
  // As a signed 16-bit number 65521 would be -15, below the lower limit of 10, so a signed
  // comparison would fail here.
  EXPECT_TRUE(InRange(10, 10, 65521));
  EXPECT_TRUE(InRange(65521, 10, 65521));
  EXPECT_FALSE(InRange(9, 10, 65521));
  EXPECT_FALSE(InRange(65522, 10, 65521));
  EXPECT_FALSE(InRange(0xFFFF, 10, 65521));
}

// ---- time-outs and draining, driven through the abort test ------------------
// DrainOutput polls TimeoutOrAbort in a loop; the abort test below is called
// once per poll, so it can move the manual clock and the output count on
// exactly as a UART and the passing time would, with no other thread.
struct DrainScript {
  PortRecord* port = nullptr;
  int polls = 0;
  int drainAfterPolls = -1;  // OutCount falls to 0 at this poll; -1 never
  // The poll that asks for an abort. Polls count from 1, so -1 never matches.
  int abortAfterPolls = -1;
};
DrainScript gScript;

// Stands in as the record's abort function. The count goes up first, so the first poll is number
// 1.
bool ScriptedPoll() {
  ++gScript.polls;
  pc::clock::AdvanceMicros(13000);  // about a quarter tick per poll
  if (gScript.polls == gScript.drainAfterPolls) gScript.port->OutCount = 0;
  return gScript.polls == gScript.abortAfterPolls;
}

TEST_F(PortLayerTest, DrainOutputEndsDrainedTimedOutOrAborted) {
  InstallUartDriver();
  struct Case {
    const char* what;
    uint16_t outCount;
    uint16_t ticks;
    int drainAfter, abortAfter;
    uint16_t error;
    int polls;         // polls made before DrainOutput returned
    uint32_t endTick;  // for a time-out: the tick count then; the start is 1000
  };
  // A poll moves the clock by less than a tick, so a time-out is seen at
  // the first boundary past the expiry.
  const Case cases[] = {
      {"empty buffer", 0, 100, -1, -1, 0, 0, 0},        {"drains in time", 5, 100, 40, -1, 0, 40, 0},
      {"held, 0 ticks", 5, 0, -1, -1, 12923, -1, 1001}, {"held, 100 ticks", 5, 100, -1, -1, 12923, -1, 1101},
      {"aborted", 5, 100, -1, 7, 12926, 7, 0},
  };
  for (const Case& c : cases) {
    // In the table, -1 polls and end tick 0 mean "not checked". An empty buffer returns without a
    // single poll. Draining at poll 40 takes 40 x 13 ms = 520 ms, under ten ticks and far from the
    // limit of 100. A limit of 0 started at tick 1000 expires at 1001, and one of 100 at 1101: the
    // count has to go past start plus limit.
    SCOPED_TRACE(c.what);
    // Restarted for each case, so that the end ticks can be given as absolute numbers.
    pc::clock::UseManualClock(1000);
    gScript = {record_, 0, c.drainAfter, c.abortAfter};
    record_->AbortFunc = ScriptedPoll;
    record_->OutCount = c.outCount;
    // A drain that succeeds must set the code to 0 itself; 99 would show that it did not.
    AsyncError = 99;
    DrainOutput(record_, c.ticks);
    EXPECT_EQ(AsyncError, c.error);
    if (c.polls >= 0) {
      EXPECT_EQ(gScript.polls, c.polls);
    }
    if (c.endTick != 0) {
      EXPECT_EQ(TickCount(), c.endTick);
    }
  }
}

// With nothing but the timer to end it, a drain that times out sleeps once,
// until its limit; an abort function of the program's own may look at
// anything, so that drain wakes at every tick. On the manual clock an idle
// wait moves the clock to where it would have woken.
TEST_F(PortLayerTest, DrainOutputSleepsUntilItsLimitUnlessAnAbortFunctionWatches) {
  InstallUartDriver();
  struct Case {
    const char* what;
    PortAbortFunc abort;
    uint64_t blocks;
  };
  // From tick 1000 to 1101 is 101 ticks: one wait covers them all when nobody watches, and 101
  // waits are needed when the program's own function must be asked at each tick. A null function
  // counts as nobody.
  const Case cases[] = {{"the default abort test", DefaultAbortFunc, 1},
                        {"no abort test", nullptr, 1},
                        {"an abort test of its own", [] { return false; }, 101}};
  pc::events::SetIdleWaitEnabled(true);
  pc::events::SetManualClockIdles(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::clock::UseManualClock(1000);
    pc::events::Notify();
    record_->AbortFunc = c.abort;
    record_->OutCount = 5;
    AsyncError = 0;
    // The counter runs on from case to case, so the difference is compared.
    const uint64_t before = pc::events::IdleBlocks();
    DrainOutput(record_, 100);
    EXPECT_EQ(AsyncError, 12923);
    EXPECT_EQ(TickCount(), 1101u);
    EXPECT_EQ(pc::events::IdleBlocks() - before, c.blocks);
  }
  // TearDown does not undo this setting, so it is switched off here.
  pc::events::SetManualClockIdles(false);
}

TEST_F(PortLayerTest, TimeOutWinsOverAbortAndNeitherLeavesTheCode) {
  pc::clock::UseManualClock(50);
  TickTimer t;
  // A limit of 0 has not yet expired in the tick it was started in, so the first call sees just
  // the abort, 2926. One tick later both conditions hold and the time-out's 2923 is stored. These
  // codes are 10000 below those DrainOutput reports for the same two ends.
  StartTimer(t, 0);
  record_->AbortFunc = [] { return true; };
  AsyncError = 5;
  EXPECT_TRUE(TimeoutOrAbort(t, record_));
  EXPECT_EQ(AsyncError, 2926);
  pc::clock::AdvanceTicks(1);
  EXPECT_TRUE(TimeoutOrAbort(t, record_));
  EXPECT_EQ(AsyncError, 2923);
  record_->AbortFunc = DefaultAbortFunc;
  StartTimer(t, 10);
  // When neither condition holds, the code already stored must stay as it was.
  AsyncError = 5;
  EXPECT_FALSE(TimeoutOrAbort(t, record_));
  EXPECT_EQ(AsyncError, 5);
}

}  // namespace
