// A caller on the serial line: the port's operations are a fake that hands
// over the caller's keys and keeps what the door sends.
#include <deque>
#include <string>

#include "pager_fixture.h"
#include "serial/port.h"

namespace pager_test {
namespace {

struct FakeLine {
  PortRecord port{};
  std::deque<uint8_t> typed;  // waiting in the port's receive buffer
  std::string received;       // what reached the caller
  int opens = 0, closes = 0;
  void Clear() {
    typed.clear();
    received.clear();
    opens = closes = 0;
  }
};

FakeLine& Line() {
  static FakeLine line;
  return line;
}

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
uint8_t FakeModemStatus(PortRecord*) { return 0x80; }  // carrier up
bool FakeCharReady(PortRecord*) { return !Line().typed.empty(); }
void FakeGetChar(PortRecord*, uint8_t& ch) {
  ch = Line().typed.front();
  Line().typed.pop_front();
}
void FakePutChar(PortRecord*, uint8_t ch) { Line().received += static_cast<char>(ch); }
void FakeBufferStatus(PortRecord*, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
  inFree = outFree = 1000;
  inUsed = outUsed = 0;
}

class RemoteTest : public PagerTest {
 protected:
  void SetUp() override {
    PagerTest::SetUp();
    saved_ = PortOperations;
    Line().Clear();
    PortOperations.OpenPort = FakeOpen;
    PortOperations.ClosePort = FakeClose;
    PortOperations.SetLineParams = FakeLineParams;
    PortOperations.SetModemControl = FakeModemControl;
    PortOperations.SetPortResources = FakeResources;
    PortOperations.GetModemStatus = FakeModemStatus;
    PortOperations.CharReady = FakeCharReady;
    PortOperations.GetChar = FakeGetChar;
    PortOperations.PutChar = FakePutChar;
    PortOperations.GetBufferStatus = FakeBufferStatus;
    door_.Byte(kDiLocalFlag, 0);
  }
  void TearDown() override {
    PortOperations = saved_;
    DoorPort = nullptr;
    PagerTest::TearDown();
  }

 private:
  PortOperationTable saved_{};
};

TEST_F(RemoteTest, TheCallerPagesAndKeysTypedMeanwhileStayInThePort) {
  pageIni_ = PageIni("3", "sesame", "3");
  for (unsigned char c : std::string("x2sesame\rneed help\rzz")) Line().typed.push_back(c);
  ASSERT_EQ(RunPager(Theme1), std::nullopt);

  const std::string& got = Line().received;
  EXPECT_EQ(got, Capture()) << "the capture file holds what the caller received";
  const std::string wait = Pos(18, 54);
  const size_t menuEnd = got.find(wait);
  ASSERT_NE(menuEnd, std::string::npos);
  const std::string blink = "\x1b[0m\x1b[5;31m";
  EXPECT_EQ(got.substr(menuEnd),
            wait + wait + Pos(15, 22) + blink + "Op2\x1b[0m\r\n" + wait + blink + "2\x1b[0m\r\n" + Pos(19, 38) +
                "\x1b[37mPassword\x1b[1;30m: \x1b[30m\r\n" + Pos(19, 48) + "      \r\n" + Pos(19, 38) +
                std::string(21, ' ') + Pos(19, 38) + "\x1b[37mReason\x1b[1;30m: \x1b[37m" + Pos(19, 46) +
                "need help\r\n" + Pos(18, 38) + std::string(28, ' ') + "\r\n" + Pos(18, 38) +
                "\x1b[37mSecs Reamaining\x1b[1;30m: \x1b[37m" + Pos(18, 55) + "\x1b[37m2 " + Pos(18, 55) +
                "\x1b[37m1 " + Pos(18, 55) + "\x1b[37m0 " + Pos(18, 38) + std::string(20, ' ') + "\r\n" +
                Pos(18, 38) + "\x1b[37mNo response!!!\r\n" + Pos(25, 1));
  EXPECT_EQ(std::string(Line().typed.begin(), Line().typed.end()), "zz") << "the countdown reads no caller key";
  EXPECT_EQ(Line().closes, Line().opens) << "the door exit closed the port";
  EXPECT_EQ(static_cast<uint8_t>(DoorFile()[kDiPagedFlag]), 1);
}

}  // namespace
}  // namespace pager_test
