// A caller on the serial line: the port's operations are a fake that hands
// over the caller's keys and keeps what the door sends.
#include <deque>
#include <string>

#include "music/music.h"
#include "pager_fixture.h"
#include "serial/port.h"
#include "serial/tick_timer.h"
#include "tests/support/fake_port.h"
#include "wav.h"

namespace pager_test {
namespace {

// The whole state of the caller's end of the line, which the fake port operations below read and
// change. A test fills typed and hangUpAfter before the run and looks at received, opens and
// closes after it.
struct FakeLine {
  PortRecord port{};
  std::deque<uint8_t> typed;  // waiting in the port's receive buffer
  std::string received;       // what reached the caller
  int opens = 0, closes = 0;
  bool carrier = true;
  std::string hangUpAfter;  // the caller hangs up once this has reached them
  void Clear() {
    typed.clear();
    received.clear();
    opens = closes = 0;
    carrier = true;
    hangUpAfter.clear();
  }
};

// The fakes are free functions with no object to carry state, so they share this one instance. It
// outlives a single test, which is why SetUp clears it.
FakeLine& Line() {
  static FakeLine line;
  return line;
}

// Reports success through AsyncError and hands out the record inside Line(), so nothing is
// allocated and closing has nothing to free.
void FakeOpen(PortRecord*& p, uint8_t, uint16_t, uint16_t) {
  AsyncError = 0;
  ++Line().opens;
  p = &Line().port;
}
void FakeClose(PortRecord*& p) {
  ++Line().closes;
  p = nullptr;
}
void FakeLineParams(PortRecord*, int32_t, uint8_t, uint8_t, uint8_t) {}
void FakeModemControl(PortRecord*, bool, bool) {}
void FakeResources(uint8_t, uint16_t, uint8_t, uint8_t) {}
// Bit 7 is the carrier detect bit of a UART's modem status register; with the carrier gone the
// whole status reads 0.
uint8_t FakeModemStatus(PortRecord*) { return Line().carrier ? 0x80 : 0; }
bool FakeCharReady(PortRecord*) { return !Line().typed.empty(); }
// Must follow a FakeCharReady that returned true: front and pop_front on an empty deque are
// undefined.
void FakeGetChar(PortRecord*, uint8_t& ch) {
  ch = Line().typed.front();
  Line().typed.pop_front();
}
// The byte is stored before the tail is compared, so the one that completes hangUpAfter still
// arrives and the carrier is gone from the next status read on. Later bytes would still be added
// to received, which is how a test can tell that the door sent none.
void FakePutChar(PortRecord*, uint8_t ch) {
  FakeLine& l = Line();
  l.received += static_cast<char>(ch);
  // An empty hangUpAfter means the caller stays; without that test it would match at the first
  // byte. The length test keeps the subtraction below from wrapping around.
  if (!l.hangUpAfter.empty() && l.received.size() >= l.hangUpAfter.size() &&
      l.received.compare(l.received.size() - l.hangUpAfter.size(), l.hangUpAfter.size(), l.hangUpAfter) == 0)
    l.carrier = false;
}
void FakeBufferStatus(PortRecord*, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
  inFree = outFree = 1000;
  inUsed = outUsed = 0;
}

class RemoteTest : public PagerTest {
 protected:
  void SetUp() override {
    PagerTest::SetUp();
    fakePort_.Keep();
    Line().Clear();
    fakePort_.Install([](PortOperationTable& t) {
      t.OpenPort = FakeOpen;
      t.ClosePort = FakeClose;
      t.SetLineParams = FakeLineParams;
      t.SetModemControl = FakeModemControl;
      t.SetPortResources = FakeResources;
      t.GetModemStatus = FakeModemStatus;
      t.CharReady = FakeCharReady;
      t.GetChar = FakeGetChar;
      t.PutChar = FakePutChar;
      t.GetBufferStatus = FakeBufferStatus;
    });
    // Has to come after the base SetUp, which sets this flag to 1. The capture flag set there
    // stays on, so the capture file can be compared with what the line received.
    door_.Byte(kDiLocalFlag, 0);
  }
  void TearDown() override {
    fakePort_.Restore();
    DoorSession.DoorPort = nullptr;
    PagerTest::TearDown();
  }

 private:
  test_support::FakePortInstaller fakePort_;
};

TEST_F(RemoteTest, TheCallerPagesAndKeysTypedMeanwhileStayInThePort) {
  // A limit of 3 gives the steps 2, 1 and 0.
  pageIni_ = PageIni("3", "sesame", "3");
  for (unsigned char c : std::string("x2sesame\rneed help\rzz")) Line().typed.push_back(c);
  ASSERT_EQ(RunPager(theme1), std::nullopt);

  const std::string& got = Line().received;
  EXPECT_EQ(got, Capture()) << "the capture file holds what the caller received";
  const std::string wait = Pos(18, 54);
  const size_t menuEnd = got.find(wait);
  ASSERT_NE(menuEnd, std::string::npos);
  const std::string blink = "\x1b[0m\x1b[5;31m";
  // The position appears twice at the start because "x" is no operator and only puts the cursor
  // back. "2" then highlights row 13 + 2 = 15, and the six letters of the password come back as
  // six blanks.
  EXPECT_EQ(got.substr(menuEnd),
            wait + wait + Pos(15, 22) + blink + "Op2\x1b[0m\r\n" + wait + blink + "2\x1b[0m\r\n" + Pos(19, 38) +
                "\x1b[37mPassword\x1b[1;30m: \x1b[30m\r\n" + Pos(19, 48) + "      \r\n" + Pos(19, 38) +
                std::string(21, ' ') + Pos(19, 38) + "\x1b[37mReason\x1b[1;30m: \x1b[37m" + Pos(19, 46) +
                "need help\r\n" + Pos(18, 38) + std::string(28, ' ') + "\r\n" + Pos(18, 38) +
                "\x1b[37mSecs Reamaining\x1b[1;30m: \x1b[37m" + Pos(18, 55) + "\x1b[37m2 " + Pos(18, 55) +
                "\x1b[37m1 " + Pos(18, 55) + "\x1b[37m0 " + Pos(18, 38) + std::string(20, ' ') + "\r\n" + Pos(18, 38) +
                "\x1b[37mNo response!!!\r\n" + Pos(25, 1));
  EXPECT_EQ(std::string(Line().typed.begin(), Line().typed.end()), "zz") << "the countdown reads no caller key";
  EXPECT_EQ(Line().closes, Line().opens) << "the door exit closed the port";
  EXPECT_EQ(static_cast<uint8_t>(DoorFile()[kDiPagedFlag]), 1);
}

// The caller hangs up once the second step of a 30-second countdown has
// reached them: the next step finds the carrier gone, the tune fades out and
// stops, and the door ends as the key input ends it for a lost carrier.
TEST_F(RemoteTest, AHangUpDuringTheCountdownEndsTheDoorAtOnce) {
  const fs::path wav = root_ / "page.wav";
  fs::create_directories(root_ / "TUNES");
  // The page.ini lines name C:\TUNES\OP1.HSC, and drive C: is root_, so the tune has to lie here
  // under that name.
  fs::copy_file(fs::path(VIREO_SOURCE_DIR) / "music" / "tunes" / "tune1.hsc", root_ / "TUNES" / "OP1.HSC");
  setenv("VIREO_AUDIO", ("wav:" + wav.string()).c_str(), 1);
  MusicInit();
  pageIni_ = PageIni("3", "sesame", "30");
  for (unsigned char c : std::string("1sesame\rgone soon\r")) Line().typed.push_back(c);
  Line().hangUpAfter = Pos(18, 55) + "\x1b[37m28 ";
  const uint32_t start = TickCount();
  // A stop gives its exit code, while a session that returns gives nullopt, so 0 here also shows
  // that the door halted inside the countdown.
  EXPECT_EQ(RunPager(theme1), 0) << "the door ends in the countdown with exit code 0";
  // Two one-second steps and the two-second fade make 4 seconds, about 73 ticks at 18.2 a second;
  // the bounds below leave room for whole ticks.
  const double seconds = (TickCount() - start) / 18.2;
  // Lets a little over a second pass (19 / 18.2) after the door has ended, the stretch in which
  // the recording must be silent.
  pc::clock::AdvanceTicks(19);
  MusicShutdown();
  unsetenv("VIREO_AUDIO");

  const std::string& got = Line().received;
  EXPECT_NE(got.find(Pos(18, 55) + "\x1b[37m29 " + Pos(18, 55) + "\x1b[37m28 "), std::string::npos);
  EXPECT_EQ(got.substr(got.size() - 3), "28 ") << "nothing is sent after the hang-up";
  EXPECT_EQ(got, Capture());
  EXPECT_LT(seconds, 4.5) << "two steps and the fade, not the rest of the page";
  EXPECT_GE(seconds, 3.9);
  const std::string record = DoorFile();
  ASSERT_EQ(record.size(), static_cast<size_t>(kDoorInfoSize)) << "the door exit wrote the record";
  EXPECT_EQ(static_cast<uint8_t>(record[kDiCarrierLostFlag]), 1);
  EXPECT_EQ(static_cast<uint8_t>(record[kDiPagedFlag]), 1);
  EXPECT_EQ(Line().closes, Line().opens) << "the door exit closed the port";

  // The tune was heard for the two steps, then faded out and stopped.
  const Recording r = ReadWav(ReadFile(wav));
  ASSERT_GT(r.rate, 0);
  EXPECT_GT(r.Level(0.0, 2.0), 100.0);
  // The fade runs from second 2 to second 4, so this window is its last fifth.
  EXPECT_LT(r.Level(3.6, 4.0), r.Level(0.0, 2.0) / 3) << "faded";
  EXPECT_EQ(r.Level(4.05, r.Seconds()), 0.0) << "stopped";
}

// A hang-up in the last second is not written back as a caller still there.
TEST_F(RemoteTest, AHangUpInTheLastSecondIsNoResponseToNobody) {
  // A limit of 2 gives the steps 1 and 0. The hang-up comes with the 0, when no further step is
  // left to notice it, so the carrier has to be looked at once more before "No response" is sent.
  pageIni_ = PageIni("3", "sesame", "2");
  for (unsigned char c : std::string("1sesame\rgone soon\r")) Line().typed.push_back(c);
  Line().hangUpAfter = Pos(18, 55) + "\x1b[37m0 ";
  EXPECT_EQ(RunPager(theme1), 0);
  const std::string& got = Line().received;
  EXPECT_EQ(got.substr(got.size() - 2), "0 ");
  EXPECT_EQ(got.find("No response"), std::string::npos);
  EXPECT_EQ(static_cast<uint8_t>(DoorFile()[kDiCarrierLostFlag]), 1);
}

}  // namespace
}  // namespace pager_test
