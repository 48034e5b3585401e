// A 16-bit PCM WAV recording. The header's two lengths are rewritten after
// every block of samples, so the file is a complete WAV of everything written
// so far at any moment, even if the program is killed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "music/audio_sink.h"
#include "music/tune_renderer.h"
#include "platform/posix/fd.h"
#include "platform/posix/write_all.h"

namespace music {
namespace {

constexpr uint32_t kHeaderBytes = 44;
constexpr uint16_t kChannels = 1;
constexpr uint16_t kBytesPerSample = 2;
// The RIFF length field must hold the data length plus 36.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

// Shifts put the low byte first, as WAV requires, whatever the host's byte order.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct WavHeader {
  uint8_t bytes[kHeaderBytes];

  // Fills everything but the two length fields, which stay unset until SetDataBytes runs; call
  // that before the bytes go to a file.
  WavHeader() {
    std::memcpy(bytes, "RIFF", 4);
    std::memcpy(bytes + 8, "WAVEfmt ", 8);
    Put32(bytes + 16, 16);
    Put16(bytes + 20, 1);  // PCM
    Put16(bytes + 22, kChannels);
    Put32(bytes + 24, TuneRenderer::kSampleRate);
    // Bytes per second: 44100 * 1 * 2 = 88200.
    Put32(bytes + 28, TuneRenderer::kSampleRate * kChannels * kBytesPerSample);
    Put16(bytes + 32, kChannels * kBytesPerSample);
    Put16(bytes + 34, 16);
    std::memcpy(bytes + 36, "data", 4);
  }
  // The sum n + 36 must fit 32 bits, which Write ensures by holding the data to kMaxDataBytes. For
  // one second of sound n is 88200 and the RIFF length 88236.
  void SetDataBytes(uint32_t n) {
    Put32(bytes + 4, n + 36);
    Put32(bytes + 40, n);
  }
  // Both lengths in one write: bytes 4 to 43.
  bool Rewrite(int fd) const { return ::pwrite(fd, bytes + 4, kHeaderBytes - 4, 4) == kHeaderBytes - 4; }
};

class WavSink : public AudioSink {
 public:
  WavSink(pc::posix::Fd fd, std::string path, const WavHeader& h)
      : fd_(std::move(fd)), path_(std::move(path)), header_(h) {}
  ~WavSink() override { Close(); }

  bool Live() const override { return false; }

  // Samples are appended first and the lengths rewritten after, so a stop between the two leaves a
  // header that covers just the earlier blocks.
  bool Write(const int16_t* samples, size_t n) override {
    if (!fd_.valid()) return false;
    uint64_t bytes = static_cast<uint64_t>(n) * kBytesPerSample;
    // Checked before any byte of the block goes out, so a block that would pass the limit is
    // refused whole.
    if (dataBytes_ + bytes > kMaxDataBytes) return Fail("the recording reached the largest size a WAV file can have");
    uint8_t buf[8192];
    size_t done = 0;
    while (done < n) {
      // The buffer holds 4096 samples: 10000 of them go out as 4096, 4096 and 1808.
      size_t k = std::min(n - done, sizeof buf / kBytesPerSample);
      for (size_t i = 0; i < k; ++i) Put16(buf + 2 * i, static_cast<uint16_t>(samples[done + i]));
      if (const int e = pc::posix::WriteAll(fd_.get(), buf, k * kBytesPerSample); e != 0) return Fail(std::strerror(e));
      done += k;
    }
    dataBytes_ += bytes;
    header_.SetDataBytes(static_cast<uint32_t>(dataBytes_));
    // pwrite leaves the file offset alone, so the next block still lands at the end of the data.
    if (!header_.Rewrite(fd_.get())) return Fail(std::strerror(errno));
    return true;
  }

  void Close() override {
    if (!fd_.valid()) return;
    // EINVAL means the descriptor's target cannot be synced, which is no failed write. An error
    // already noted is kept over later ones.
    if (::fsync(fd_.get()) != 0 && errno != EINVAL && error_.empty())
      error_ = "writing " + path_ + ": " + std::strerror(errno);
    if (const int closed = fd_.Close(); closed != 0 && error_.empty())
      error_ = "writing " + path_ + ": " + std::strerror(closed);
  }

 private:
  // The reason arrives as a finished string, so closing the descriptor cannot disturb the errno
  // text.
  bool Fail(const std::string& why) {
    error_ = "writing " + path_ + ": " + why;
    fd_.Reset();
    return false;
  }

  pc::posix::Fd fd_;
  std::string path_;
  WavHeader header_;
  uint64_t dataBytes_ = 0;
};

}  // namespace

std::unique_ptr<AudioSink> OpenWavSink(const std::string& path, std::string* error) {
  pc::posix::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  WavHeader h;
  // A zero length makes the new file a valid, empty WAV before the first block.
  h.SetDataBytes(0);
  if (const int e = pc::posix::WriteAll(fd.get(), h.bytes, sizeof h.bytes); e != 0) {
    *error = "writing " + path + ": " + std::strerror(e);
    return nullptr;
  }
  return std::make_unique<WavSink>(std::move(fd), path, h);
}

}  // namespace music
