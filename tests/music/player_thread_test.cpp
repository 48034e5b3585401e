// The player thread against sinks the test watches: what a live output is
// fed, and an output that hangs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "music/player_thread.h"
#include "platform/clock/clock.h"
#include "tests/music/support.h"

namespace {

using namespace test_support;
namespace clk = pc::clock;
using music::Request;

constexpr size_t kLead = kRate * 80 / 1000;  // how far ahead a live output is fed

struct Log {
  std::mutex m;
  std::condition_variable cv;
  size_t samples = 0;
  int idles = 0;
  bool closed = false;
  bool hang = false;  // Write blocks while set
};

class WatchedSink : public music::AudioSink {
 public:
  WatchedSink(std::shared_ptr<Log> log, bool live) : log_(std::move(log)), live_(live) {}
  bool Live() const override { return live_; }
  bool Write(const int16_t*, size_t n) override {
    std::unique_lock<std::mutex> lk(log_->m);
    log_->cv.wait(lk, [&] { return !log_->hang; });
    log_->samples += n;
    return true;
  }
  void Idle() override {
    std::lock_guard<std::mutex> lk(log_->m);
    ++log_->idles;
  }
  void Close() override {
    std::lock_guard<std::mutex> lk(log_->m);
    log_->closed = true;
  }

 private:
  std::shared_ptr<Log> log_;
  bool live_;
};

class PlayerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { clk::UseManualClock(100000); }
  void TearDown() override { clk::UseRealClock(); }

  Request Start() { return {Request::kStart, 0, tune_.data(), tune_.size(), 1}; }
  size_t Samples() {
    std::lock_guard<std::mutex> lk(log_->m);
    return log_->samples;
  }
  int Idles() {
    std::lock_guard<std::mutex> lk(log_->m);
    return log_->idles;
  }
  // Waits until the sink has had at least n samples and returns how many.
  size_t AtLeast(size_t n) {
    EXPECT_TRUE(WaitUntil([&] { return Samples() >= n; })) << "the sink did not get " << n << " samples";
    return Samples();
  }

  std::vector<uint8_t> tune_ = HeldChord();
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

// A live output gets samples only while something sounds, a little ahead
// of the present, and is let go as soon as the sound ends; the silence in
// between is never sent.
TEST_F(PlayerThreadTest, LiveOutputIsFedOnlyWhileSomethingSounds) {
  music::PlayerThread t(std::make_unique<WatchedSink>(log_, true));
  t.Post(Start());
  EXPECT_EQ(AtLeast(kLead), kLead);
  clk::AdvanceMicros(1000000);
  EXPECT_EQ(AtLeast(kRate + kLead), kRate + kLead);
  EXPECT_EQ(Idles(), 0);

  t.Post({Request::kStop});
  EXPECT_TRUE(WaitUntil([&] { return Idles() == 1; })) << "the output was not let go after the stop";
  clk::AdvanceMicros(5000000);
  t.Post(Start());
  EXPECT_EQ(AtLeast(kRate + 2 * kLead), kRate + 2 * kLead) << "silence was sent while nothing sounded";

  // A fade that runs out lets the output go by itself.
  t.Post({Request::kFade});
  clk::AdvanceMicros(2500000);
  EXPECT_TRUE(WaitUntil([&] { return Idles() == 2; })) << "the output was not let go after the fade";
  EXPECT_LE(Samples(), kRate + 2 * kLead + Sample(2.2)) << "fed on after the fade";
  EXPECT_TRUE(t.Finish(std::chrono::seconds(10)));
  EXPECT_TRUE(log_->closed);
}

// An output that never returns cannot hold up the end of the program.
TEST_F(PlayerThreadTest, FinishGivesUpOnAnOutputThatHangs) {
  auto t = std::make_unique<music::PlayerThread>(std::make_unique<WatchedSink>(log_, false));
  {
    std::lock_guard<std::mutex> lk(log_->m);
    log_->hang = true;
  }
  t->Post(Start());
  clk::AdvanceMicros(100000);
  EXPECT_FALSE(t->Finish(std::chrono::milliseconds(50)));
  {
    std::lock_guard<std::mutex> lk(log_->m);
    log_->hang = false;
  }
  log_->cv.notify_all();
  EXPECT_TRUE(t->Finish(std::chrono::seconds(10)));
  EXPECT_TRUE(log_->closed);
}

}  // namespace
