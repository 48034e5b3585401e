// Before a move of the pins (a hang-up, a new speed) the line is given
// every byte sent before it; what the driver sends after the move keeps its
// own time, however late the worker comes to apply the move. (A door sets
// the line's speed and then draws its menu: a worker that came to the new
// speed only once the first bytes were finished, ahead of their time, sent
// them all at once, and the caller saw a burst and then nothing for as long
// as the burst had been early.)
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock/clock.h"
#include "platform/uart/device.h"
#include "platform/uart/settings.h"
#include "tests/uart/uart_rig.h"

namespace uart_test {
namespace {

// A line that takes everything, and whose writes the test can hold: the
// worker then waits in the middle of its pass.
class HeldLine final : public pc::uart::Line {
 public:
  std::string Open() override { return {}; }
  WaitSet Wait() const override { return {}; }
  void Read(std::vector<pc::uart::RxByte>&) override {}
  size_t Write(const uint8_t* data, size_t n) override {
    std::unique_lock<std::mutex> lk(m_);
    if (n > 0) {
      inWrite_ = true;
      cv_.notify_all();
      cv_.wait(lk, [&] { return !held_; });
      inWrite_ = false;
      taken_.append(reinterpret_cast<const char*>(data), n);
    }
    return n;
  }
  uint8_t ModemInputs() const override { return kMsrCts | kMsrDsr | kMsrDcd; }
  void SetPins(const pc::uart::LinePins&) override {
    std::lock_guard<std::mutex> g(m_);
    ++pinsGiven_;
  }
  void Close() override {}

  int PinsGiven() {
    std::lock_guard<std::mutex> g(m_);
    return pinsGiven_;
  }
  void Hold() {
    std::lock_guard<std::mutex> g(m_);
    held_ = true;
  }
  bool WaitInWrite() {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, test_support::kPatience, [&] { return inWrite_; });
  }
  void Release() {
    std::lock_guard<std::mutex> g(m_);
    held_ = false;
    cv_.notify_all();
  }
  std::string Taken() {
    std::lock_guard<std::mutex> g(m_);
    return taken_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  bool inWrite_ = false;
  int pinsGiven_ = 0;
  std::string taken_;
};

// On the manual clock no byte comes due while the test looks, so what the
// line has taken before the clock moves on was sent early. The worker is
// held in the middle of a pass while the pins move and the driver sends
// the next bytes, which the transmitter finishes ahead of their time.
TEST(UartPins, BytesSentAfterAMoveKeepTheirTimeHoweverLateTheWorkerApplyIt) {
  struct Move {
    const char* what;
    int reg;
    uint8_t value;
  };
  const Move moves[] = {{"RTS dropped", kMcr, kMcrDtr}, {"seven bits", kLcr, 0x02}};
  for (const Move& m : moves) {
    SCOPED_TRACE(m.what);
    pc::clock::UseManualClock(1000);
    pc::uart::PortSetting setting;
    std::string error;
    ASSERT_TRUE(pc::uart::ParsePortSetting(1, "null,baud=9600", setting, error)) << error;
    auto line = std::make_unique<HeldLine>();
    HeldLine* far = line.get();
    pc::machine::Init();
    Port p;
    p.dev = std::make_unique<pc::uart::UartDevice>(setting, std::move(line));
    p.base = setting.base;
    p.dev->Start();
    const int64_t charMicros = 1042;  // ten bits at 9600

    // One byte, due once the clock moves: the worker writes it and is held.
    far->Hold();
    p.Send("<");
    pc::clock::AdvanceMicros(2 * charMicros);
    ASSERT_TRUE(far->WaitInWrite());
    const int given = far->PinsGiven();
    p.W(m.reg, m.value);
    p.Send("0123456789");
    far->Release();
    ASSERT_TRUE(WaitUntil([&] { return far->PinsGiven() > given; })) << "the move never reached the line";
    EXPECT_EQ(far->Taken(), "<") << "bytes sent after the move went before their time";
    pc::clock::AdvanceMicros(12 * charMicros);
    EXPECT_TRUE(WaitUntil([&] { return far->Taken() == "<0123456789"; })) << far->Taken();
    p.dev.reset();
    pc::clock::UseRealClock();
  }
}

}  // namespace
}  // namespace uart_test
