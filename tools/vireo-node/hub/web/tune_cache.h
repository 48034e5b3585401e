// The operator's tune as the browser plays it: the HSC file rendered with
// the music kit's own player and chip, once through the song, to a WAV in
// memory, and kept for the next page with the same tune.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace vnode::hub::web {

// One pass of the song (at most kMaxSeconds), mono 16-bit at kRate, as a
// WAV file's bytes; empty and why in error when the file cannot be read or
// is no tune the door would play.
std::string RenderTuneWav(const std::string& path, std::string& error);

class TuneCache {
 public:
  static constexpr int kRate = 22050;
  static constexpr int kMaxSeconds = 60;
  static constexpr size_t kKept = 8;

  TuneCache();
  ~TuneCache();
  TuneCache(const TuneCache&) = delete;
  TuneCache& operator=(const TuneCache&) = delete;

  struct Tune {
    std::string wav;
    std::string etag;  // changes with the file
    std::string error;
  };
  // The tune at path, rendered now unless it is kept (same size and
  // modification time) or being rendered (then waited for).
  std::shared_ptr<const Tune> Get(const std::string& path);
  // Starts rendering it on the cache's thread, so that the browser's
  // request finds it ready.
  void Prepare(const std::string& path);

 private:
  struct Entry;
  std::shared_ptr<Entry> Find(const std::string& path, bool& render);
  void Render(const std::shared_ptr<Entry>& e);
  void Worker();

  std::mutex m_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Entry>> entries_;  // most recently used first
  std::list<std::string> queue_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace vnode::hub::web
