// The kit's own thread: renders the tune on a timeline of output samples
// tied to the machine's clock and hands the samples to the sink. The door's
// calls only queue a stamped request under a small lock; the thread applies
// each request at the sample its machine time falls on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "music/audio_sink.h"
#include "music/tune_renderer.h"

namespace music {

struct Request {
  enum Kind { kStart, kFade, kStop };
  Kind kind;
  int64_t at = 0;                 // machine microseconds, stamped by Post
  const uint8_t* tune = nullptr;  // kStart: the tune in memory, never freed
  size_t size = 0;
  uint64_t tuneId = 0;  // kStart: which load the tune came from
};

class PlayerThread {
 public:
  // Length of the fade in machine time.
  static constexpr int64_t kFadeMicros = 2000000;

  explicit PlayerThread(std::unique_ptr<AudioSink> sink);
  ~PlayerThread();
  PlayerThread(const PlayerThread&) = delete;
  PlayerThread& operator=(const PlayerThread&) = delete;

  // Queues a request stamped with the machine clock; returns at once.
  void Post(Request r);

  // Ends the thread: a recording is completed up to the machine's present,
  // the sink closed. Waits at most grace; false when the thread did not end
  // in time: it is then left to finish on its own, and this object must stay
  // until a later Finish returns true.
  bool Finish(std::chrono::milliseconds grace);

 private:
  void Run();
  void Advance(int64_t now, const std::vector<Request>& requests);
  void RenderUntil(int64_t sample);
  void Apply(const Request& r);
  int64_t SampleAt(int64_t machineMicros) const;

  // Shared with the door's thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Request> queue_;
  bool quit_ = false;
  bool done_ = false;

  // The thread's own.
  std::unique_ptr<AudioSink> sink_;
  bool live_;
  bool failed_ = false;
  bool idle_ = true;
  TuneRenderer renderer_;
  uint64_t loadedId_ = 0;
  int64_t origin_;          // machine time of sample 0
  bool scaled_;             // a live output under a faster machine clock
  double samplesPerMicro_;  // output samples per microsecond of machine time
  int64_t cursor_ = 0;      // samples rendered so far
  std::vector<int16_t> buffer_;

  std::thread thread_;
};

}  // namespace music
