// A port record whose rings have gone wrong (a position out of its buffer,
// a count the positions do not bear out) stops the program at the next
// byte that would be stored or taken by it, instead of writing past the
// buffer or sending what was never queued. The corruption stands for any
// fault that could cause it: a race between the foreground and the
// handler, a stray write.
#include <gtest/gtest.h>

#include "tests/serial/serial_fixture.h"

namespace serial_test {
namespace {

class RingInvariants : public SerialTest {
 protected:
  void SetUp() override {
    if (!VIREO_INVARIANTS) GTEST_SKIP() << "built with VIREO_INVARIANTS=OFF";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SerialTest::SetUp();
    uart_ = &AddUart(0x3F8, 4);
    port_ = Open(0, 16, 16);
    ASSERT_NE(port_, nullptr);
  }
  // The handler may run on another thread: the death comes within the wait.
  static void Await() {
    WaitUntil([] { return false; });
  }

  RecordingUart* uart_ = nullptr;
  PortRecord* port_ = nullptr;
};

TEST_F(RingInvariants, TheHandlerStoresNoByteOutsideTheInRing) {
  EXPECT_DEATH(
      {
        port_->InHead = port_->InEnd;
        uart_->FromLine({'A'});
        Await();
      },
      "invariant broken: InRing\\(r->InHead");
}

TEST_F(RingInvariants, GetCharTakesNoMoreThanTheInRingHolds) {
  Receive(*uart_, Bytes("AB"));
  EXPECT_DEATH(
      {
        port_->InCount = 5;
        uint8_t ch = 0;
        GetChar(port_, ch);
      },
      "invariant broken: RingAgrees\\(r->InHead");
}

TEST_F(RingInvariants, TheTransmitterSendsNoMoreThanWasQueued) {
  EXPECT_DEATH(
      {
        port_->OutCount = 3;  // three bytes that were never put
        PutChar(port_, 'x');
        Await();
      },
      "invariant broken: RingAgrees\\(r->OutHead");
}

TEST_F(RingInvariants, TheTransmitterTakesNoByteOutsideTheOutRing) {
  EXPECT_DEATH(
      {
        port_->OutTail = port_->OutBuf - 1;
        PutChar(port_, 'x');
        Await();
      },
      "invariant broken: r->OutCount != 0 && InRing\\(r->OutTail");
}

}  // namespace
}  // namespace serial_test
