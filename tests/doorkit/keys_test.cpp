// GetKey: the caller's bytes and cursor sequences, the local keyboard and
// the sysop's keys, the carrier, and the clocks run at the end of a poll.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "doorkit/keys.h"
#include "doorkit/status.h"
#include "tests/doorkit/input_fixture.h"

namespace input_test {
namespace {

using Keys = std::vector<std::pair<uint8_t, uint8_t>>;

// One row of the poll table: what waits on each side before a single GetKey call, and what the
// call must return and leave behind. The name becomes the test's name, so it has to be unique and
// made of letters, digits or underscores.
struct PollCase {
  const char* name;
  std::string caller;  // arrives in one go before the poll
  Keys local;          // waiting at the local keyboard
  uint8_t key;
  // Points at a field of the global KeyInput itself, so the test can tell which flag is meant by
  // comparing addresses. With nullptr every direction flag must be false.
  bool* flag;        // the one direction flag set, or none
  bool activity;     // counts as a key for the inactivity limit
  // Separate from the returned key: a NUL from the caller returns 0 like an empty poll, yet it
  // still sets LastKeyLocal to false, while an empty poll leaves the field as it was.
  int lastKeyLocal;  // 1, 0, or -1 for left alone
  std::string left;  // caller bytes still waiting afterwards
};
void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

// An ESC from the caller takes the two bytes after it whether or not they form a known sequence:
// from ESC x y q only q is left. When both sides have a key, the local one is returned, but the
// caller's byte is consumed as well, and a direction flag from the caller's sequence stays set
// beside the local key.
const PollCase kPolls[] = {
    {"CallerUp", "\x1b[A", {}, 27, &KeyInput.KeyUp, true, 0, ""},
    {"CallerDown", "\x1b[B", {}, 27, &KeyInput.KeyDown, true, 0, ""},
    {"CallerLeft", "\x1b[D", {}, 27, &KeyInput.KeyLeft, true, 0, ""},
    {"CallerRight", "\x1b[C", {}, 27, &KeyInput.KeyRight, true, 0, ""},
    {"CallerHome", "\x1b[H", {}, 27, &KeyInput.KeyHome, true, 0, ""},
    {"CallerEnd", "\x1b[K", {}, 27, &KeyInput.KeyEnd, true, 0, ""},
    {"CallerEscOther", "\x1bxyq", {}, 27, nullptr, true, 0, "q"},
    {"CallerEscLowerCase", "\x1b[a", {}, 27, nullptr, true, 0, ""},
    {"CallerByte", "k", {}, 'k', nullptr, true, 0, ""},
    {"CallerNul", std::string(1, '\0'), {}, 0, nullptr, false, 0, ""},
    {"CallerTakesOneByte", "ab", {}, 'a', nullptr, true, 0, "b"},
    {"SysopUp", "", {{0, kUp}}, 0, &KeyInput.KeyUp, false, 1, ""},
    {"SysopDown", "", {{0, kDown}}, 0, &KeyInput.KeyDown, false, 1, ""},
    {"SysopLeft", "", {{0, kLeft}}, 0, &KeyInput.KeyLeft, false, 1, ""},
    {"SysopRight", "", {{0, kRight}}, 0, &KeyInput.KeyRight, false, 1, ""},
    {"SysopHome", "", {{0, kHome}}, 0, &KeyInput.KeyHome, false, 1, ""},
    {"SysopEnd", "", {{0, kEnd}}, 0, &KeyInput.KeyEnd, false, 1, ""},
    {"SysopEscOutsideChat", "", {{27, 1}}, 27, nullptr, true, 1, ""},
    {"SysopLetter", "", {{'x', 45}}, 'x', nullptr, true, 1, ""},
    {"SysopFunctionKey", "", {{0, kAltS}}, 0, nullptr, false, 1, ""},
    {"SysopUnknownKey", "", {{0, 60}}, 0, nullptr, false, 1, ""},
    {"LocalKeyWinsOverCallerByte", "a", {{'b', 48}}, 'b', nullptr, true, 1, ""},
    {"CallerFlagStaysUnderLocalKey", "\x1b[A", {{'z', 44}}, 'z', &KeyInput.KeyUp, true, 1, ""},
    {"Nothing", "", {}, 0, nullptr, false, -1, ""},
};

class GetKeyPoll : public InputTest, public ::testing::WithParamInterface<PollCase> {};

// Runs one GetKey per row and checks everything it may touch: the result, the six direction flags,
// the inactivity stamp, the source of the key, the unread bytes and the output.
TEST_P(GetKeyPoll, ReturnsTheKeyAndItsFlags) {
  const PollCase& c = GetParam();
  Fake().script.push_back({c.caller, c.local, 0});
  // Moves the clock away from the stamp of the last key. Without this a poll that renews
  // LastKeyTicks could look the same as one that leaves it alone.
  pc::clock::AdvanceTicks(5);
  const uint32_t before = DoorSession.LastKeyTicks;
  const bool presetLocal = c.lastKeyLocal != 1;  // so that a change shows
  // Starts from the opposite of the expected value. A row expecting 1 starts at false, a row
  // expecting 0 starts at true, and a row expecting -1 starts at true and must still be true
  // afterwards.
  KeyInput.LastKeyLocal = presetLocal;

  EXPECT_EQ(GetKey(), c.key);

  bool* const flags[] = {&KeyInput.KeyUp,    &KeyInput.KeyDown, &KeyInput.KeyLeft,
                         &KeyInput.KeyRight, &KeyInput.KeyHome, &KeyInput.KeyEnd};
  // Checks all six flags and not just the expected one, so a sequence that sets a second flag
  // fails too.
  for (bool* f : flags) EXPECT_EQ(*f, f == c.flag);
  // Only a key that counts as activity moves the stamp to the current tick. The sysop's cursor
  // keys and a caller's NUL must leave the old value.
  EXPECT_EQ(DoorSession.LastKeyTicks, c.activity ? TickCount() : before);
  if (c.lastKeyLocal < 0) {
    EXPECT_EQ(KeyInput.LastKeyLocal, presetLocal);
  } else {
    EXPECT_EQ(KeyInput.LastKeyLocal, c.lastKeyLocal == 1);
  }
  EXPECT_EQ(std::string(Fake().incoming.begin(), Fake().incoming.end()), c.left);
  EXPECT_FALSE(pc::console::KeyPressed()) << "a local key was left unread";
  EXPECT_FALSE(KeyInput.SysopBreak);
  // A poll by itself echoes nothing to the caller; echoing is left to the line input built on top
  // of it.
  EXPECT_EQ(Take(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, GetKeyPoll, ::testing::ValuesIn(kPolls),
                         [](const auto& p) { return std::string(p.param.name); });

using GetKeyTest = InputTest;

// Two keys are queued and each poll takes one, so the second poll must drop KeyUp while it sets
// SysopBreak.
TEST_F(GetKeyTest, FlagsAndBreakAreClearedByTheNextPoll) {
  SysopPresses(kUp);
  SysopPresses(kShiftF1);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(KeyInput.KeyUp);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_FALSE(KeyInput.KeyUp);
  EXPECT_TRUE(KeyInput.SysopBreak);
  // Nothing is waiting any more, and even such an empty poll has to clear the break left by the
  // macro key.
  EXPECT_EQ(GetKey(), 0);
  EXPECT_FALSE(KeyInput.SysopBreak);
}

// The bytes after a caller's ESC may come late or never.
struct EscapeWaitCase {
  const char* name;
  std::string first;  // arrives at the poll
  int gap;            // ticks of silence before the rest
  std::string rest;
  bool keyUp;
  // A range and not one number, because a second is about 18.2 clock ticks and so ends on a tick
  // boundary, after 19 or 20 ticks. A rest that comes in time ends the wait at its own gap, or one
  // tick later.
  int minTicks, maxTicks;  // machine time the call took
};
void PrintTo(const EscapeWaitCase& c, std::ostream* os) { *os << c.name; }

// A gap of 0 with an empty rest means that nothing ever follows. The gap of 25 ticks is longer
// than the second allowed, so its "[A" must not set KeyUp although the bytes do come later.
const EscapeWaitCase kEscapeWaits[] = {
    {"RestComesLate", "\x1b", 10, "[A", true, 10, 11},
    {"SecondByteLate", "\x1b[", 15, "A", true, 15, 16},
    {"LoneEscGivesUpAfterOneSecond", "\x1b", 0, "", false, 19, 20},
    {"HalfSequenceGivesUp", "\x1b[", 0, "", false, 19, 20},
    {"RestAfterTheSecondIsTooLate", "\x1b", 25, "[A", false, 19, 20},
};

class EscapeWait : public InputTest, public ::testing::WithParamInterface<EscapeWaitCase> {};

// The result is 27 in every row; only KeyUp and the time taken tell a completed sequence from an
// abandoned one.
TEST_P(EscapeWait, EndsWithTheSequenceOrAfterOneSecond) {
  const EscapeWaitCase& c = GetParam();
  CallerSends(c.first);
  // Queued between the two parts, so the silence passes after the ESC has arrived and before the
  // rest does.
  if (c.gap > 0) Silence(c.gap);
  if (!c.rest.empty()) CallerSends(c.rest);
  // Read after the script is queued and just before the call, so that the difference covers the
  // wait inside GetKey alone.
  const uint32_t start = TickCount();

  EXPECT_EQ(GetKey(), 27);

  EXPECT_EQ(KeyInput.KeyUp, c.keyUp);
  const int took = static_cast<int>(TickCount() - start);
  EXPECT_GE(took, c.minTicks);
  EXPECT_LE(took, c.maxTicks);
  // The bytes that did arrive are used up: the next poll sees nothing of
  // the sequence (a late rest arrives only now, as ordinary bytes).
  EXPECT_TRUE(Fake().incoming.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapeWait, ::testing::ValuesIn(kEscapeWaits),
                         [](const auto& p) { return std::string(p.param.name); });

// The tick count starts again from 0 at midnight. Starting 5 ticks before it, a silence of 10 ends
// at about tick 5 of the new day, so a wait that simply compared the two counts would go wrong.
TEST_F(GetKeyTest, EscapeWaitCrossesMidnight) {
  pc::clock::SetTicks(pc::clock::kTicksPerDay - 5);
  // All the session's stamps move along with the clock. Left at their old values, they would make
  // the jump look like hours of use or inactivity, and the poll could end the door.
  DoorSession.SessionStartTicks = DoorSession.LastKeyTicks = DoorSession.LastStatusTicks = TickCount();
  CallerSends("\x1b");
  Silence(10);
  CallerSends("[B");
  EXPECT_EQ(GetKey(), 27);
  EXPECT_TRUE(KeyInput.KeyDown);
}

// The carrier drops while GetKey is waiting for the bytes after ESC. The wait itself must notice
// this and end the door, and not return 27.
TEST_F(GetKeyTest, HangUpAfterLoneEscEndsTheDoor) {
  Fake().incoming.push_back(27);
  Fake().hangUpWhenDrained = true;

  EXPECT_EQ(Ends([] { GetKey(); }), 0);

  EXPECT_TRUE(DoorFlag(kDiCarrierLostFlag));
  auto file = DoorFile();
  ASSERT_TRUE(file);
  // The size is asserted before the file is indexed, since a shorter file would make the next
  // access run past its end.
  ASSERT_EQ(file->size(), static_cast<size_t>(kDoorInfoSize));
  EXPECT_EQ((*file)[kDiCarrierLostFlag], 1);
  EXPECT_EQ(Fake().closeCalls, 1);
  EXPECT_EQ(Take(), "");
}

// The carrier is checked before either keyboard. Both the caller's byte and the local key must
// still be waiting when the door has ended.
TEST_F(GetKeyTest, LostCarrierEndsTheDoorBeforeAnythingIsRead) {
  Fake().carrier = false;
  Fake().incoming.push_back('a');
  pc::console::PushKey('b', 48);

  EXPECT_EQ(Ends([] { GetKey(); }), 0);

  auto file = DoorFile();
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)[kDiCarrierLostFlag], 1);
  EXPECT_EQ(Fake().closeCalls, 1);
  EXPECT_EQ(Fake().incoming.size(), 1u);
  EXPECT_TRUE(pc::console::KeyPressed());
}

TEST_F(GetKeyTest, LocalSessionNeverTouchesThePort) {
  MakeLocal();
  pc::console::PushKey('q', 16);
  EXPECT_EQ(GetKey(), 'q');
  // The second poll has no key to return early with, so it shows that an idle local poll leaves
  // the port alone too.
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(Fake().portCalls, 0);
  EXPECT_FALSE(DoorFlag(kDiCarrierLostFlag));
}

// ---- sysop keys -------------------------------------------------------------

TEST_F(GetKeyTest, PageKeysMoveTheAllowanceByFiveMinutes) {
  SysopPresses(kPgUp);
  EXPECT_EQ(GetKey(), 0);
  // The allowance is in seconds: it starts at 3600 and PgUp adds 300. The two PgDn presses below
  // take 600 from 3900, which gives 3300.
  EXPECT_EQ(Allowance(), 3900);
  SysopPresses(kPgDn);
  SysopPresses(kPgDn);
  GetKey();
  GetKey();
  EXPECT_EQ(Allowance(), 3300);
  EXPECT_EQ(Take(), "");
}

// Covers the exact limit and a value below it: 300 - 300 is 0 and 250 - 300 is -50. Both must end
// the door in the call that reads the key, without waiting for another poll.
TEST_F(GetKeyTest, PgDnWithFiveMinutesOrLessLeftEndsTheDoorInTheSameCall) {
  for (int32_t left : {300, 250}) {
    SCOPED_TRACE(left);
    // The round before ended the door and closed its port, so each round sets the port again.
    DoorSession.DoorPort = &Fake().port;
    SetAllowance(left);
    SysopPresses(kPgDn);
    EXPECT_EQ(Ends([] { GetKey(); }), 0);
    auto file = DoorFile();
    ASSERT_TRUE(file);
    // Read as a signed number, because the 250 case can leave a negative allowance in the record.
    EXPECT_LE(RecordInt32(reinterpret_cast<const uint8_t*>(file->data()), kDiTimeAllowance), 0);
    EXPECT_EQ(Take(), "") << "nothing is shown when the time is used up";
  }
}

TEST_F(GetKeyTest, PgDnToTwoMinutesWarnsAndPgUpRearmsTheWarning) {
  const std::string warning = "\r\nWarning only 2 minutes left!!!\r\n\n";
  // 400 - 300 leaves 100 seconds, which is inside the two minutes but not used up, so the door
  // warns and goes on.
  SetAllowance(400);
  SysopPresses(kPgDn);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(Allowance(), 100);
  EXPECT_EQ(Take(), warning);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(Take(), "") << "the warning comes once";

  SysopPresses(kPgUp);
  GetKey();
  // PgUp brings the allowance back to 400 seconds, above the two minutes, and so clears the mark
  // that holds back a second warning.
  EXPECT_FALSE(DoorSession.TimeWarned);
  EXPECT_EQ(Take(), "");

  // 280 seconds later 120 are left again.
  pc::clock::AdvanceTicks(5096);
  // Makes the long pause look like fresh activity, so that only the remaining time can act in the
  // next poll.
  DoorSession.LastKeyTicks = TickCount();
  GetKey();
  EXPECT_EQ(Take(), warning);
}

TEST_F(GetKeyTest, MacrosComeFromTheConfiguration) {
  for (int k = 1; k <= 20; ++k) SetMacro(k, "Macro" + std::to_string(k) + ".");
  // The ends of both key rows and one key between them. Shift-F1 to Shift-F10 select macros 1 to
  // 10 and Ctrl-F1 to Ctrl-F10 select 11 to 20, so kShiftF1 + 4 is macro 5.
  const std::pair<uint8_t, int> keys[] = {
      {kShiftF1, 1}, {kShiftF1 + 4, 5}, {kShiftF10, 10}, {kCtrlF1, 11}, {kCtrlF10, 20}};
  for (auto [scan, k] : keys) {
    SCOPED_TRACE(k);
    SysopPresses(scan);
    EXPECT_EQ(GetKey(), 0);
    EXPECT_TRUE(KeyInput.SysopBreak);
    EXPECT_EQ(Take(), "Macro" + std::to_string(k) + ".");
  }
}

TEST_F(GetKeyTest, EmptyMacroSendsNothingButBreaks) {
  SetMacro(3, "");
  SysopPresses(kShiftF1 + 2);
  EXPECT_EQ(GetKey(), 0);
  // The break depends on the key and not on the macro's text, so a reader is interrupted even when
  // nothing was sent.
  EXPECT_TRUE(KeyInput.SysopBreak);
  EXPECT_EQ(Take(), "");
}

TEST_F(GetKeyTest, MacroIsCutToItsCapacity) {
  // A length byte beyond the 65 bytes the field holds must not reach into
  // the next macro.
  SetMacro(1, std::string(65, 'a'));
  SetMacro(2, "next");
  // Overwrites the length byte of macro 1 after the text was stored. Taken at its word, 70 would
  // add five bytes: the length byte of macro 2 and its four letters "next".
  DoorSession.BbsConfig.Bytes[kCfgMacros] = 70;
  SysopPresses(kShiftF1);
  GetKey();
  EXPECT_EQ(Take(), std::string(65, 'a'));
}

struct FlagKeyCase {
  const char* name;
  uint8_t scan;
  int offset;  // the door information byte, or -1 for the graphics mode
  const char* field;
};
void PrintTo(const FlagKeyCase& c, std::ostream* os) { *os << c.name; }

// A capital letter means that the flag is on. The bar starts as [Ascqf-] because the session is in
// ANS mode, so Alt-A turns its letter small while each other key turns its own letter into a
// capital.
const FlagKeyCase kFlagKeys[] = {
    {"AltA", kAltA, -1, "Flags:[ascqf-]"},
    {"AltS", kAltS, kDiSFlag, "Flags:[AScqf-]"},
    {"AltC", kAltC, kDiCFlag, "Flags:[AsCqf-]"},
    {"AltF", kAltF, kDiFFlag, "Flags:[AscqF-]"},
};

class FlagKey : public InputTest, public ::testing::WithParamInterface<FlagKeyCase> {};

TEST_P(FlagKey, TogglesAndRedrawsTheFlags) {
  const FlagKeyCase& c = GetParam();
  ShowBar();
  DrawStatusBar(StatusBarMode::kWhole);
  // Cuts out the 14 characters of the flags field, which starts at offset 60, that is column 61 of
  // row 1.
  auto field = [] { return test_support::ScreenRow(1).substr(60, 14); };
  ASSERT_EQ(field(), "Flags:[Ascqf-]");

  SysopPresses(c.scan);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(field(), c.field);
  // Alt-A has no byte in the door information; its state is the GraphicsMode text. The -1 must
  // therefore not be used as an index.
  if (c.offset < 0) {
    EXPECT_EQ(DoorSession.GraphicsMode, "ASC");
  } else {
    EXPECT_EQ(DoorSession.DoorInfo.Bytes[c.offset], 1);
  }

  // The second press has to bring back both the stored value and the field on the screen.
  SysopPresses(c.scan);
  GetKey();
  EXPECT_EQ(field(), "Flags:[Ascqf-]");
  if (c.offset < 0) {
    EXPECT_EQ(DoorSession.GraphicsMode, "ANS");
  } else {
    EXPECT_EQ(DoorSession.DoorInfo.Bytes[c.offset], 0);
  }
  EXPECT_FALSE(KeyInput.SysopBreak);
  EXPECT_EQ(Take(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, FlagKey, ::testing::ValuesIn(kFlagKeys),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(GetKeyTest, FlagKeyWithoutTheBarDrawsNothing) {
  DoorSession.DoorInfo.Bytes[kDiSFlag] = 7;  // any non-zero value is set
  SysopPresses(kAltS);
  GetKey();
  EXPECT_EQ(DoorSession.DoorInfo.Bytes[kDiSFlag], 0);
  // Rows 1 and 2 are where the bar would be. They must stay blank although the flag itself has
  // changed.
  EXPECT_EQ(test_support::ScreenRow(1), "");
  EXPECT_EQ(test_support::ScreenRow(2), "");
}

TEST_F(GetKeyTest, F10HidesAndShowsTheBarAndLeavesTheOutputCursor) {
  ShowBar();
  DrawStatusBar(StatusBarMode::kWhole);
  // A position outside the bar, so a redraw that forgets to restore the output cursor shows at the
  // end.
  DoorSession.OutCol = 7;
  DoorSession.OutRow = 9;

  SysopPresses(kF10);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_FALSE(DoorFlag(kDiStatusBarFlag));
  // Without the bar the console window starts at row 1; with it the window starts at row 3, which
  // keeps door output off the bar's two rows.
  EXPECT_EQ(pc::console::WindowTop(), 1);
  EXPECT_EQ(test_support::ScreenRow(1), "");

  SysopPresses(kF10);
  GetKey();
  EXPECT_TRUE(DoorFlag(kDiStatusBarFlag));
  EXPECT_EQ(pc::console::WindowTop(), 3);
  EXPECT_EQ(test_support::ScreenRow(1).substr(60, 7), "Flags:[");

  EXPECT_EQ(DoorSession.OutCol, 7);
  EXPECT_EQ(DoorSession.OutRow, 9);
  EXPECT_EQ(Take(), "");
}

TEST_F(GetKeyTest, AltHAndAltXEndTheDoor) {
  for (uint8_t scan : {kAltH, kAltX}) {
    SCOPED_TRACE(static_cast<int>(scan));
    // The loop ends the door twice in one test. The call count, the port and the written file are
    // all put back first, so that the second key is not judged by what the first one did.
    Fake().closeCalls = 0;
    DoorSession.DoorPort = &Fake().port;
    std::filesystem::remove(Path("VRDOOR.1"));
    SysopPresses(scan);
    EXPECT_EQ(Ends([] { GetKey(); }), 0);
    EXPECT_TRUE(DoorFile());
    EXPECT_EQ(Fake().closeCalls, 1);
    // Tells an exit chosen by the sysop from one caused by a lost caller.
    EXPECT_FALSE(DoorFlag(kDiCarrierLostFlag));
  }
}

TEST_F(GetKeyTest, InactivityIsCountedFromTheLastRealKey) {
  CallerSends("a");
  GetKey();
  // Sysop keys keep coming, but they are not the caller's activity.
  pc::clock::AdvanceTicks(5400);  // 296 seconds
  SysopPresses(kAltS);
  // Ends yields nothing when the call returns normally, so this asserts that the door is still
  // running.
  EXPECT_FALSE(Ends([] { GetKey(); }));
  pc::clock::AdvanceTicks(100);  // 301 seconds
  // The limit lies between 5400 and 5500 ticks after the caller's "a". Had the first Alt-S counted
  // as activity, only 100 ticks would have passed here and the door would not end.
  SysopPresses(kAltS);
  EXPECT_EQ(Ends([] { GetKey(); }), 0);
  EXPECT_TRUE(DoorFile());
}

}  // namespace
}  // namespace input_test
