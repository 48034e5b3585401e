/*
 * Renders HSC tunes to WAV files in memory and keeps the most recent ones. Get and the worker
 * thread both look a path up with Find, which returns a kept entry or adds a new one and makes its
 * caller the one to render it. Rendering is done without the lock; other callers of Get for the
 * same entry wait on cv_ until it is ready. Prepare only queues a path for the worker, so that a
 * later Get finds the work done or under way.
 */
#include "tools/vireo-node/hub/web/tune_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "music/hsc_module.h"
#include "music/tune_renderer.h"
#include "platform/posix/fd.h"
#include "tools/vireo-node/hub/web/secrets.h"

namespace vnode::hub::web {
namespace {

constexpr size_t kBlock = 256;  // samples rendered between looks at the song's end

// Low byte first, as WAV wants it: 0x1234 is stored as 34 12. The string must already be long
// enough.
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 44-byte header and then the samples. One second at 22050 gives 44100 bytes of data, and 44136
// in the size field at offset 4, which leaves out the first 8 bytes of the file.
std::string Wav(const std::vector<int16_t>& samples, int rate) {
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  std::string w(44 + data, '\0');
  std::memcpy(w.data(), "RIFF", 4);
  Put32(w, 4, 36 + data);
  std::memcpy(w.data() + 8, "WAVEfmt ", 8);
  Put32(w, 16, 16);
  Put16(w, 20, 1);  // PCM
  Put16(w, 22, 1);  // mono
  Put32(w, 24, static_cast<uint32_t>(rate));
  Put32(w, 28, static_cast<uint32_t>(rate * 2));
  Put16(w, 32, 2);
  Put16(w, 34, 16);
  std::memcpy(w.data() + 36, "data", 4);
  Put32(w, 40, data);
  for (size_t i = 0; i < samples.size(); ++i) Put16(w, 44 + 2 * i, static_cast<uint16_t>(samples[i]));
  return w;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& out, struct stat& st, std::string& error) {
  pc::posix::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // Checked before the buffer is sized, so a huge file costs no memory.
  if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(hsc::kMaxModuleBytes)) {
    error = path + " is not a tune (a regular file of at most " + std::to_string(hsc::kMaxModuleBytes) + " bytes)";
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t r = ::read(fd.get(), out.data() + got, out.size() - got);
    if (r < 0 && errno == EINTR) continue;
    // The size was taken once at the start. A file that shrinks meanwhile is an error, and bytes
    // added to it later are not read.
    if (r <= 0) {
      error = "cannot read " + path + ": " + (r == 0 ? "it became shorter" : std::strerror(errno));
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

std::string RenderTuneWav(const std::string& path, std::string& error) {
  std::vector<uint8_t> image;
  struct stat st {};
  if (!ReadWhole(path, image, st, error)) return "";
  if (std::string why = hsc::Check(image.data(), image.size()); !why.empty()) {
    error = path + ": " + why;
    return "";
  }
  music::TuneRenderer renderer;
  if (!renderer.Load(image.data(), image.size())) {
    error = path + ": the player does not take it";
    return "";
  }
  constexpr int kSource = music::TuneRenderer::kSampleRate;
  static_assert(kSource == 2 * TuneCache::kRate, "the browser's tune is the chip's output at half its rate");
  renderer.Start(kSource);
  std::vector<int16_t> out;
  int16_t block[kBlock];
  // Counted at the source rate: 44100 times 60 is 2646000 samples. Whole blocks are rendered,
  // 10336 of them, so a tune cut off here comes to 1323008 samples at the lower rate, 8 more than
  // a full minute.
  const size_t limit = static_cast<size_t>(kSource) * TuneCache::kMaxSeconds;
  for (size_t done = 0; done < limit; done += kBlock) {
    renderer.Render(block, kBlock);
    if (renderer.SongEnded()) break;  // this block already holds the song's start again
    // Each pair becomes one sample, which halves the rate, so kBlock has to be even. The sum is
    // made in int and cannot overflow.
    for (size_t i = 0; i < kBlock; i += 2) out.push_back(static_cast<int16_t>((block[i] + block[i + 1]) / 2));
  }
  return Wav(out, TuneCache::kRate);
}

// Path, size and time are set before the entry is shared and stay as they are; ready and tune are
// written later, under m_.
struct TuneCache::Entry {
  std::string path;
  off_t size = -1;
  int64_t mtimeNs = -1;
  bool ready = false;
  std::shared_ptr<const Tune> tune;
};

// worker_ is the last member of the class, so the lock, the queue and the flag exist before the
// thread that uses them starts.
TuneCache::TuneCache() : worker_([this] { Worker(); }) {}

// A render under way is finished first, as the join waits for it. Paths still queued are dropped,
// because the worker looks at stop_ before the queue.
TuneCache::~TuneCache() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

// Call with m_ held. When render comes back true, the caller must call Render on the entry, or
// whoever waits for it waits for good.
std::shared_ptr<TuneCache::Entry> TuneCache::Find(const std::string& path, bool& render) {
  struct stat st {};
  bool known = ::stat(path.c_str(), &st) == 0;
  int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    auto e = *it;
    if (e->path != path) continue;
    // An entry still being rendered is shared whatever the file looks like now. A finished one is
    // reused only if size and time still match, and that includes one that ended in an error.
    if (!e->ready || (known && e->size == st.st_size && e->mtimeNs == mtime)) {
      entries_.splice(entries_.begin(), entries_, it);
      render = false;
      return e;
    }
    entries_.erase(it);
    break;
  }
  auto e = std::make_shared<Entry>();
  e->path = path;
  // Taken before the file is read: if it changes during the rendering, the next look finds a
  // difference and renders again.
  e->size = known ? st.st_size : -1;
  e->mtimeNs = known ? mtime : -1;
  // The ninth entry pushes out the one unused for longest. Whoever is rendering or waiting for
  // that one holds it by its own shared pointer and is not disturbed.
  entries_.push_front(e);
  while (entries_.size() > kKept) entries_.pop_back();
  render = true;
  return e;
}

// Call without m_, since rendering takes long. The result is built aside and published under the
// lock, with tune set before ready, so whoever sees ready also finds a tune.
void TuneCache::Render(const std::shared_ptr<Entry>& e) {
  auto tune = std::make_shared<Tune>();
  tune->wav = RenderTuneWav(e->path, tune->error);
  if (!tune->wav.empty()) tune->etag = std::string("\"").append(Sha256Hex(tune->wav), 0, 32).append("\"");
  {
    std::lock_guard lock(m_);
    e->tune = tune;
    e->ready = true;
  }
  cv_.notify_all();
}

std::shared_ptr<const TuneCache::Tune> TuneCache::Get(const std::string& path) {
  std::unique_lock lock(m_);
  bool render = false;
  auto e = Find(path, render);
  if (render) {
    lock.unlock();
    Render(e);
    lock.lock();
  }
  // Passes at once for the caller that has just rendered. The others sleep until the notify at the
  // end of Render, and look again each time because cv_ also announces other tunes and queued
  // paths.
  cv_.wait(lock, [&] { return e->ready; });
  return e->tune;
}

void TuneCache::Prepare(const std::string& path) {
  {
    std::lock_guard lock(m_);
    queue_.push_back(path);
  }
  cv_.notify_all();
}

void TuneCache::Worker() {
  std::unique_lock lock(m_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    std::string path = std::move(queue_.front());
    queue_.pop_front();
    bool render = false;
    auto e = Find(path, render);
    // Kept already, or being rendered by a Get: there is nothing to do, so queueing a path twice
    // costs one look at the file.
    if (!render) continue;
    lock.unlock();
    Render(e);
    lock.lock();
  }
}

}  // namespace vnode::hub::web
