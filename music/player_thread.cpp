// Sample n of the timeline is machine time origin + n / samplesPerMicro. A
// recording runs at the machine's pace (a faster clock fills the file
// faster, the music in it keeps its tempo); a live output runs at the
// host's pace, so a faster clock plays the tune faster. The thread reads the
// clock and takes the queue under the same lock the door posts under, so a
// request is never stamped earlier than samples already rendered for it.
#include "music/player_thread.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>

#include "platform/clock/clock.h"
#include "platform/dos/report.h"

namespace music {
namespace {

constexpr size_t kBufferSamples = 4096;
// A live output is fed this far ahead of the present, enough to ride out a
// late wake-up, little enough that a stop is heard at once.
constexpr int64_t kLiveLeadSamples = TuneRenderer::kSampleRate * 80 / 1000;
// How often the thread wakes while it has samples to produce: often for a
// live output, which must be fed ahead; seldom for a recording, where each
// request lands on its own sample however late the thread sees it. With the
// manual clock it looks for the test's steps often.
constexpr auto kLivePeriod = std::chrono::milliseconds(20);
constexpr auto kRecordingPeriod = std::chrono::milliseconds(100);
constexpr auto kManualPeriod = std::chrono::milliseconds(5);

}  // namespace

PlayerThread::PlayerThread(std::unique_ptr<AudioSink> sink)
    : sink_(std::move(sink)), live_(sink_->Live()), buffer_(kBufferSamples) {
  origin_ = pc::clock::MachineMicros();
  double perSecond = TuneRenderer::kSampleRate;
  scaled_ = live_ && !pc::clock::IsManual() && pc::clock::Rate() != 1.0;
  if (scaled_) perSecond /= pc::clock::Rate();
  samplesPerMicro_ = perSecond / 1e6;
  thread_ = std::thread([this] { Run(); });
}

PlayerThread::~PlayerThread() { Finish(std::chrono::hours(24)); }

void PlayerThread::Post(Request r) {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    r.at = pc::clock::MachineMicros();
    queue_.push_back(r);
  }
  wake_.notify_all();
}

bool PlayerThread::Finish(std::chrono::milliseconds grace) {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  bool ended;
  {
    std::unique_lock<std::mutex> lk(mutex_);
    ended = wake_.wait_for(lk, grace, [this] { return done_; });
  }
  if (thread_.joinable()) {
    if (ended) {
      thread_.join();
    } else {
      pc::dos::ErrorLine("music: the sound output did not close in time; left to finish");
      thread_.detach();
    }
  }
  return ended;
}

int64_t PlayerThread::SampleAt(int64_t machineMicros) const {
  int64_t us = std::max<int64_t>(0, machineMicros - origin_);
  // At the machine's own pace the count is exact: a request at a whole
  // second lands on a whole second's sample.
  if (!scaled_) return us * TuneRenderer::kSampleRate / 1000000;
  return static_cast<int64_t>(std::floor(static_cast<double>(us) * samplesPerMicro_));
}

void PlayerThread::Run() {
  pthread_setname_np(pthread_self(), "vireo-music");  // for the sysop's top -H
  std::vector<Request> requests;
  for (;;) {
    int64_t now;
    bool quit;
    {
      std::lock_guard<std::mutex> lk(mutex_);
      now = pc::clock::MachineMicros();
      requests.swap(queue_);
      quit = quit_;
    }
    Advance(now, requests);
    requests.clear();
    if (quit || failed_) break;

    std::unique_lock<std::mutex> lk(mutex_);
    if (!queue_.empty() || quit_) continue;
    if (pc::clock::IsManual()) wake_.wait_for(lk, kManualPeriod);
    else if (!live_) wake_.wait_for(lk, kRecordingPeriod);
    else if (renderer_.Sounding()) wake_.wait_for(lk, kLivePeriod);
    else wake_.wait(lk, [this] { return !queue_.empty() || quit_; });  // nothing to play: no wake-ups
  }
  sink_->Close();
  if (!sink_->error().empty()) pc::dos::ErrorLine("music: " + sink_->error() + "; the sound output stops there");
  // Told under the lock: once a waiter sees done_ it may destroy this.
  std::lock_guard<std::mutex> lk(mutex_);
  done_ = true;
  wake_.notify_all();
}

void PlayerThread::Advance(int64_t now, const std::vector<Request>& requests) {
  int64_t present = SampleAt(now);
  // A live output is not fed silence: while nothing sounds its timeline
  // simply moves with the present.
  if (live_ && !renderer_.Sounding()) cursor_ = std::max(cursor_, present);
  for (const Request& r : requests) {
    RenderUntil(std::max(cursor_, SampleAt(r.at)));
    Apply(r);
  }
  RenderUntil(live_ ? present + kLiveLeadSamples : present);
  if (live_) {
    bool sounding = renderer_.Sounding();
    if (!sounding && !idle_) sink_->Idle();
    idle_ = !sounding;
  }
}

void PlayerThread::RenderUntil(int64_t sample) {
  while (cursor_ < sample && !failed_) {
    if (live_ && !renderer_.Sounding()) return;
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buffer_.size()), sample - cursor_));
    renderer_.Render(buffer_.data(), n);
    if (!sink_->Write(buffer_.data(), n)) failed_ = true;
    cursor_ += static_cast<int64_t>(n);
  }
}

void PlayerThread::Apply(const Request& r) {
  switch (r.kind) {
    case Request::kStart:
      if (r.tuneId != loadedId_) loadedId_ = renderer_.Load(r.tune, r.size) ? r.tuneId : 0;
      if (loadedId_ != 0 && loadedId_ == r.tuneId) renderer_.Start(samplesPerMicro_ * 1e6);
      break;
    case Request::kFade: renderer_.Fade(std::llround(static_cast<double>(kFadeMicros) * samplesPerMicro_)); break;
    case Request::kStop: renderer_.Stop(); break;
  }
}

}  // namespace music
