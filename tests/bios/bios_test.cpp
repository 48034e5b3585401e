// The simulated BIOS: video services per adapter, the machine's identity,
// and the CGA status register's beam timing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/bios/bios.h"
#include "platform/clock/clock.h"
#include "platform/machine/machine.h"
#include "platform/screen/screen.h"

namespace {

using pc::bios::Int10;
using pc::bios::Regs;
using pc::screen::Adapter;

class BiosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::clock::UseManualClock(0);
    pc::bios::ClearVideoForTest();
  }
  void TearDown() override {
    pc::bios::ClearVideoForTest();
    pc::bios::SetMachineForTest(pc::bios::Machine::kAt);
    pc::clock::UseRealClock();
  }

  static Regs Call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx = 0x5A5A) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    Int10(r);
    return r;
  }
};

struct AdapterAnswers {
  const char* name;
  Adapter adapter;
  uint8_t mode;
  bool vgaState;         // AX=1C00h answers AL=1Ch
  int displayCode;       // AX=1A00h: BL, or -1 when unanswered
  bool videoAddressing;  // AH=12h BL=32h answers AL=12h
  int egaDisplay;        // AH=12h BL=10h: BH, or -1 when unanswered
};

// clang-format off
const AdapterAnswers kAdapters[] = {
    {"vga", Adapter::kVga, 3, true, 0x08, true, 0},
    {"mcga", Adapter::kMcga, 3, false, 0x0C, true, -1},
    {"ega", Adapter::kEga, 3, false, -1, false, 0},
    {"ega_mono", Adapter::kEgaMono, 7, false, -1, false, 1},
    {"cga", Adapter::kCga, 3, false, -1, false, -1},
    {"mda", Adapter::kMda, 7, false, -1, false, -1},
};
// clang-format on

TEST_F(BiosTest, EachAdapterAnswersOnlyItsOwnProbes) {
  for (const AdapterAnswers& a : kAdapters) {
    SCOPED_TRACE(a.name);
    pc::screen::ResetForTest(a.adapter, 25);

    Regs mode = Call(0x0F00, 0x1234, 0xFFFF);
    EXPECT_EQ(mode.al(), a.mode);
    EXPECT_EQ(mode.ah(), 80);
    EXPECT_EQ(mode.bh(), 0);

    Regs state = Call(0x1C00, 0x1234, 0xFFFF);
    EXPECT_EQ(state.al() == 0x1C, a.vgaState);
    if (!a.vgaState) {
      EXPECT_EQ(state.ax, 0x1C00);
    }

    Regs dcc = Call(0x1A00, 0x1234, 0xFFFF);
    if (a.displayCode >= 0) {
      EXPECT_EQ(dcc.al(), 0x1A);
      EXPECT_EQ(dcc.bl(), a.displayCode);
    } else {
      EXPECT_EQ(dcc.ax, 0x1A00);
      EXPECT_EQ(dcc.bx, 0x1234);
    }

    Regs addressing = Call(0x1200, 0x0032, 0xFFFF);
    EXPECT_EQ(addressing.al() == 0x12, a.videoAddressing);

    Regs ega = Call(0x1200, 0xFF10, 0xFFFF);
    if (a.egaDisplay >= 0) {
      EXPECT_NE(ega.cx, 0xFFFF);
      EXPECT_EQ(ega.bh(), a.egaDisplay);
      EXPECT_LE(ega.bl(), 3) << "memory size code";
    } else {
      EXPECT_EQ(ega.bx, 0xFF10);
      EXPECT_EQ(ega.cx, 0xFFFF);
      EXPECT_EQ(ega.ax, 0x1200);
    }
    EXPECT_EQ(ega.dx, 0x5A5A);
  }
}

TEST_F(BiosTest, ForcedVideoAnswersAsThatAdapterInThatMode) {
  pc::screen::ResetForTest(Adapter::kVga, 25);
  pc::bios::ForceVideoForTest(Adapter::kEga, 7);
  EXPECT_EQ(Call(0x0F00, 0, 0).al(), 7);
  EXPECT_EQ(Call(0x1200, 0xFF10, 0xFFFF).bh(), 0) << "a colour EGA stays colour in mode 7";
  EXPECT_EQ(Call(0x1C00, 0, 0xFFFF).al(), 0x00) << "no VGA BIOS";
  pc::bios::ClearVideoForTest();
  EXPECT_EQ(Call(0x0F00, 0, 0).al(), 3);
  EXPECT_EQ(Call(0x1C00, 0, 0xFFFF).al(), 0x1C);
}

TEST_F(BiosTest, CursorServicesDriveTheScreensCursor) {
  pc::screen::ResetForTest(Adapter::kVga, 25);
  Call(0x0100, 0, 0x2000);          // hidden
  Call(0x0200, 0x0000, 0, 0x0C27);  // page 0, row 12, column 39
  uint8_t start, end;
  int row, col;
  pc::screen::GetCursor(start, end, row, col);
  EXPECT_EQ(start, 0x20);
  EXPECT_EQ(end, 0x00);
  EXPECT_EQ(row, 12);
  EXPECT_EQ(col, 39);

  Call(0x0200, 0x0100, 0, 0x0101);  // page 1 is never shown
  Regs read = Call(0x0300, 0, 0, 0);
  EXPECT_EQ(read.cx, 0x2000);
  EXPECT_EQ(read.dx, 0x0C27);
}

// The rule by which the serial layer decides whether COM3 and COM4 sit at
// the PS/2 addresses: the BIOS answers must make it true only on the PS/2.
bool IsPs2ByTheRule() {
  if (pc::bios::ModelByte() > 0xFC) return false;
  Regs r;
  r.ax = 0xC000;
  r.esbx = nullptr;
  pc::bios::Int15(r);
  if (r.esbx == nullptr || r.carry) return false;
  uint8_t model = r.esbx[2], submodel = r.esbx[3];
  if (submodel & 0x80) return false;
  if (model < 0xFC) return true;
  return model == 0xFC && submodel > 3;
}

TEST_F(BiosTest, MachineIdentity) {
  pc::bios::SetMachineForTest(pc::bios::Machine::kAt);
  EXPECT_EQ(pc::bios::ModelByte(), 0xFC);
  Regs at;
  at.ax = 0xC000;
  pc::bios::Int15(at);
  EXPECT_TRUE(at.carry);
  EXPECT_EQ(at.ah(), 0x86);
  EXPECT_EQ(at.esbx, nullptr);
  EXPECT_FALSE(IsPs2ByTheRule());

  pc::bios::SetMachineForTest(pc::bios::Machine::kPs2);
  Regs ps2;
  ps2.ax = 0xC000;
  ps2.carry = true;
  pc::bios::Int15(ps2);
  ASSERT_FALSE(ps2.carry);
  ASSERT_NE(ps2.esbx, nullptr);
  EXPECT_EQ(ps2.ah(), 0);
  EXPECT_EQ(ps2.esbx[0] | ps2.esbx[1] << 8, 8) << "table length";
  EXPECT_EQ(ps2.esbx[2], pc::bios::ModelByte());
  EXPECT_TRUE(IsPs2ByTheRule());

  Regs other;
  other.ax = 0x8600;
  pc::bios::Int15(other);
  EXPECT_TRUE(other.carry);
}

TEST_F(BiosTest, MachineSetting) {
  struct Case {
    const char* value;  // nullptr: unset
    pc::bios::Machine expected;
  } cases[] = {
      {nullptr, pc::bios::Machine::kAt}, {"", pc::bios::Machine::kAt},    {"ps2", pc::bios::Machine::kPs2},
      {"at", pc::bios::Machine::kAt},    {"PS2", pc::bios::Machine::kAt}, {"ps/2", pc::bios::Machine::kAt},
  };
  pc::screen::ResetForTest(Adapter::kVga, 25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    pc::bios::SetMachineForTest(c.expected == pc::bios::Machine::kAt ? pc::bios::Machine::kPs2
                                                                     : pc::bios::Machine::kAt);
    if (c.value) setenv("VIREO_MACHINE", c.value, 1);
    else unsetenv("VIREO_MACHINE");
    pc::bios::Init();
    EXPECT_EQ(pc::bios::CurrentMachine(), c.expected);
  }
  unsetenv("VIREO_MACHINE");
}

struct BeamCounts {
  int samples = 0;
  int displayDisabled = 0;
  int verticalSync = 0;
  int syncWithoutDisabled = 0;
  int disabledStarts = 0;
};

BeamCounts Sample(int samples, int64_t advanceMicros) {
  BeamCounts c;
  bool wasDisabled = true;
  for (int i = 0; i < samples; ++i) {
    uint8_t s = pc::bios::CgaStatus();
    bool disabled = s & 0x01, sync = s & 0x08;
    c.samples++;
    c.displayDisabled += disabled;
    c.verticalSync += sync;
    c.syncWithoutDisabled += sync && !disabled;
    c.disabledStarts += disabled && !wasDisabled;
    wasDisabled = disabled;
    if (advanceMicros) pc::clock::AdvanceMicros(advanceMicros);
  }
  return c;
}

// 912 dots a line, 262 lines, 14.31818 MHz: a frame lasts 16688 us, of which
// 200 lines of 640 dots are shown (53.6 %); sync lasts 16 lines (1019 us).
TEST_F(BiosTest, CgaStatusFollowsTheBeamWhileTheClockStands) {
  // The clock stands still: only the bus time of the reads moves the beam,
  // one microsecond each. One frame's worth of reads.
  BeamCounts c = Sample(16688, 0);
  EXPECT_NEAR(c.verticalSync, 1019, 3);
  EXPECT_NEAR(c.displayDisabled, 16688 - 8939, 40);
  EXPECT_EQ(c.syncWithoutDisabled, 0) << "sync lies in the vertical blank";
  // A retrace starts on each of the 200 shown lines (and once more at the
  // vertical blank, which the last shown line's retrace runs into).
  EXPECT_NEAR(c.disabledStarts, 200, 2);
}

TEST_F(BiosTest, CgaStatusFollowsTheMachineClock) {
  // 16 us of machine time plus 1 us of bus time per sample: 982 samples span
  // one frame, a sample in every quarter line.
  BeamCounts c = Sample(982, 16);
  EXPECT_NEAR(c.verticalSync, 1019.0 / 17, 2);
  EXPECT_NEAR(c.displayDisabled, 982 * (1.0 - 128000.0 / 238944.0), 25);
}

// A device of the test's own shows whether the I/O bus is wired up yet.
class Probe final : public pc::machine::IoDevice {
 public:
  uint8_t ReadPort(uint16_t) override { return 0x5A; }
  void WritePort(uint16_t, uint8_t) override {}
};

TEST_F(BiosTest, CgaStatusPortIsOnTheBusOnlyOnACga) {
  pc::machine::Init();
  Probe probe;
  pc::machine::AttachDevice(0x3F0, 1, &probe);
  bool busWorks = pc::machine::In(0x3F0) == 0x5A;
  pc::machine::DetachDevice(&probe);
  if (!busWorks) GTEST_SKIP() << "the I/O bus is not in this build yet";

  pc::screen::ResetForTest(Adapter::kVga, 25);
  pc::bios::Init();
  EXPECT_EQ(pc::machine::In(pc::bios::kCgaStatusPort), 0xFF) << "nothing answers on a VGA";

  pc::screen::ResetForTest(Adapter::kCga, 25);
  pc::bios::Init();
  int disabled = 0;
  for (int i = 0; i < 20000; ++i) {  // more than a frame
    uint8_t s = pc::machine::In(pc::bios::kCgaStatusPort);
    ASSERT_EQ(s & 0xF6, 0) << "only bits 0 and 3 are driven";
    disabled += s & 0x01;
  }
  EXPECT_GT(disabled, 0);
  EXPECT_LT(disabled, 20000);

  pc::screen::ResetForTest(Adapter::kVga, 25);
  pc::bios::Init();
  EXPECT_EQ(pc::machine::In(pc::bios::kCgaStatusPort), 0xFF) << "detached again";
}

}  // namespace
