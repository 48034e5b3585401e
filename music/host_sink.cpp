// The host's sound output through libao. Everything here runs on the kit's
// thread: opening a device can take a while and must not hold up the door.
#include <ao/ao.h>
#include <dlfcn.h>

#include <cstring>

#include "music/audio_sink.h"
#include "music/tune_renderer.h"

namespace music {
namespace {

// A short device buffer keeps a stop close to silence at once.
constexpr const char* kBufferMs = "100";

// ALSA reports a missing sound card on stderr, over the local screen, before
// libao can say no. A host without sound is an ordinary case here, so ALSA is
// told to keep quiet when libao has brought it into the process.
void QuietErrorHandler(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
  if (!alsa) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(&QuietErrorHandler);
  dlclose(alsa);
}

class HostSink : public AudioSink {
 public:
  ~HostSink() override { Close(); }

  bool Live() const override { return true; }

  bool Write(const int16_t* samples, size_t n) override {
    if (unavailable_) return true;
    if (!device_ && !OpenDevice()) return true;
    if (ao_play(device_, reinterpret_cast<char*>(const_cast<int16_t*>(samples)),
                static_cast<uint_32>(n * sizeof *samples)) == 0) {
      // The device went away (unplugged, server gone): the rest is silence.
      ao_close(device_);
      device_ = nullptr;
      unavailable_ = true;
    }
    return true;
  }

  void Idle() override {
    if (device_) {
      ao_close(device_);
      device_ = nullptr;
    }
  }

  void Close() override {
    Idle();
    if (initialised_) {
      ao_shutdown();
      initialised_ = false;
    }
  }

 private:
  bool OpenDevice() {
    if (!initialised_) {
      ao_append_global_option("quiet", "yes");
      ao_initialize();
      initialised_ = true;
      SilenceAlsa();
    }
    int driver = ao_default_driver_id();
    ao_info* info = driver >= 0 ? ao_driver_info(driver) : nullptr;
    if (!info || info->type != AO_TYPE_LIVE || std::strcmp(info->short_name, "null") == 0) {
      unavailable_ = true;
      return false;
    }
    ao_sample_format format;
    std::memset(&format, 0, sizeof format);
    format.bits = 16;
    format.channels = 1;
    format.rate = TuneRenderer::kSampleRate;
    format.byte_format = AO_FMT_NATIVE;
    ao_option* options = nullptr;
    ao_append_option(&options, "buffer_time", kBufferMs);
    ao_append_option(&options, "client_name", "vireo pager");
    device_ = ao_open_live(driver, &format, options);
    ao_free_options(options);
    if (!device_) device_ = ao_open_live(driver, &format, nullptr);  // a driver that refuses the options
    if (!device_) unavailable_ = true;
    return device_ != nullptr;
  }

  bool initialised_ = false;
  bool unavailable_ = false;
  ao_device* device_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioSink> OpenHostSink() { return std::make_unique<HostSink>(); }

}  // namespace music
