// A serial device (or an inherited terminal descriptor) as the line. The
// UART's rate and framing are set on the device, DTR, RTS and break follow
// the chip's outputs, and CTS, DSR, RI and DCD are read from the device's
// modem lines every few milliseconds. Line errors come through the kernel's
// PARMRK marks.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/fd.h"
#include "platform/uart/lines.h"
#include "platform/uart/parmrk.h"

namespace pc::uart {
namespace {

constexpr int kModemPollMs = 5;

struct Speed {
  uint32_t baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {{50, B50},       {75, B75},        {110, B110},   {134, B134},     {150, B150},
                             {200, B200},     {300, B300},      {600, B600},   {1200, B1200},   {1800, B1800},
                             {2400, B2400},   {4800, B4800},    {9600, B9600}, {19200, B19200}, {38400, B38400},
                             {57600, B57600}, {115200, B115200}};

speed_t NearestSpeed(uint32_t baud) {
  speed_t best = B9600;
  uint32_t bestDiff = UINT32_MAX;
  for (const Speed& s : kSpeeds) {
    const uint32_t diff = s.baud > baud ? s.baud - baud : baud - s.baud;
    if (diff < bestDiff) bestDiff = diff, best = s.code;
  }
  return best;
}

class TtyLine final : public Line {
 public:
  TtyLine(std::string path, int fd, uint16_t divisor) : path_(std::move(path)), inherited_(fd) {
    pins_.divisor = divisor;
  }
  ~TtyLine() override { Close(); }

  std::string Open() override {
    std::string name = path_;
    if (inherited_ >= 0) {
      // A private open of the same terminal, so the inherited description
      // keeps its blocking mode.
      char p[64];
      std::snprintf(p, sizeof p, "/proc/self/fd/%d", inherited_);
      name = p;
    }
    fd_.Reset(open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_.valid() && inherited_ >= 0) fd_.Reset(fcntl(inherited_, F_DUPFD_CLOEXEC, 3));
    const std::string what = inherited_ >= 0 ? "descriptor " + std::to_string(inherited_) : path_;
    if (!fd_.valid()) return "cannot open " + what + ": " + std::strerror(errno);
    if (!isatty(fd_.get()) || tcgetattr(fd_.get(), &saved_) != 0) {
      Close();
      return what + " is not a serial device";
    }
    haveSaved_ = true;
    // Raw from the start: nothing that arrives before the UART first
    // programs the line may meet the terminal's cooked mode.
    Configure(pins_);
    int bits = 0;
    hasModem_ = ioctl(fd_.get(), TIOCMGET, &bits) == 0;
    if (hasModem_) modem_ = ToMsr(bits);
    return {};
  }

  WaitSet Wait() const override {
    WaitSet w;
    if (!fd_.valid() || gone_) return w;
    w.readFd = w.writeFd = fd_.get();
    if (hasModem_) w.periodMs = kModemPollMs;
    return w;
  }

  void Read(std::vector<RxByte>& out) override {
    if (!fd_.valid() || gone_) return;
    uint8_t buf[4096];
    const ssize_t n = read(fd_.get(), buf, sizeof buf);
    if (n > 0) {
      const bool parityOn = (pins_.lcr & reg::kLcrParity) != 0;
      for (ssize_t i = 0; i < n; ++i) marks_.Feed(buf[i], parityOn, out);
      return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    gone_ = true;  // the device went away, or the far side of a terminal hung up
  }

  size_t Write(const uint8_t* data, size_t n) override {
    if (!fd_.valid() || gone_) return n;
    const ssize_t w = write(fd_.get(), data, n);
    if (w >= 0) return static_cast<size_t>(w);
    if (errno == EAGAIN || errno == EINTR) return 0;
    gone_ = true;
    return n;
  }

  void Watch() override {
    int bits = 0;
    if (fd_.valid() && hasModem_ && ioctl(fd_.get(), TIOCMGET, &bits) == 0) modem_ = ToMsr(bits);
  }

  uint8_t ModemInputs() const override {
    if (hasModem_) return modem_;
    return reg::kMsrCts | reg::kMsrDsr | (gone_ || !fd_.valid() ? 0 : reg::kMsrDcd);
  }

  void SetPins(const LinePins& pins) override {
    if (!fd_.valid()) return;
    if (!configured_ || pins.divisor != pins_.divisor || pins.lcr != pins_.lcr) Configure(pins);
    if (hasModem_ && configured_ && pins.dtrDrops != pins_.dtrDrops && pins.dtr) {
      // DTR fell and rose again since we last looked: the modem still gets
      // its drop.
      int dtr = TIOCM_DTR;
      ioctl(fd_.get(), TIOCMBIC, &dtr);
      pins_.dtr = false;
    }
    if (hasModem_ && (!configured_ || pins.dtr != pins_.dtr || pins.rts != pins_.rts)) {
      int set = (pins.dtr ? TIOCM_DTR : 0) | (pins.rts ? TIOCM_RTS : 0);
      int clear = (TIOCM_DTR | TIOCM_RTS) & ~set;
      if (set) ioctl(fd_.get(), TIOCMBIS, &set);
      if (clear) ioctl(fd_.get(), TIOCMBIC, &clear);
    }
    if (configured_ && pins.breaks != pins_.breaks && !pins.breakOn) {
      // A break that began and ended since we last looked still goes out,
      // for a character time or so.
      ioctl(fd_.get(), TIOCSBRK);
      const uint32_t baud = kUartClockBaud / (pins.divisor ? pins.divisor : 1);
      usleep(std::max<uint32_t>(1000, 11000000 / std::max<uint32_t>(baud, 1)));
      ioctl(fd_.get(), TIOCCBRK);
    } else if (!configured_ || pins.breakOn != pins_.breakOn) {
      ioctl(fd_.get(), pins.breakOn ? TIOCSBRK : TIOCCBRK);
    }
    pins_ = pins;
    configured_ = true;
  }

  void Close() override {
    if (!fd_.valid()) return;
    if (haveSaved_) {
      // A caller the door leaves on line (DTR up) stays there when the last
      // descriptor of the device closes.
      struct termios t = saved_;
      if (pins_.dtr) t.c_cflag &= ~HUPCL;
      tcsetattr(fd_.get(), TCSANOW, &t);
    }
    fd_.Reset();
  }

 private:
  static uint8_t ToMsr(int bits) {
    return ((bits & TIOCM_CTS) ? reg::kMsrCts : 0) | ((bits & TIOCM_DSR) ? reg::kMsrDsr : 0) |
           ((bits & TIOCM_RNG) ? reg::kMsrRi : 0) | ((bits & TIOCM_CAR) ? reg::kMsrDcd : 0);
  }

  void Configure(const LinePins& pins) {
    struct termios t;
    if (tcgetattr(fd_.get(), &t) != 0) return;
    cfmakeraw(&t);
    // Carrier is the door's to watch (through MSR), not the kernel's; and
    // the line stays up when we close it.
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cflag &= ~(HUPCL | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[pins.lcr & 3];
    if (pins.lcr & reg::kLcrStop2) t.c_cflag |= CSTOPB;
    if (pins.lcr & reg::kLcrParity) {
      t.c_cflag |= PARENB;
      if (!(pins.lcr & 0x10)) t.c_cflag |= PARODD;  // LCR bit 4: even parity
      if (pins.lcr & 0x20) t.c_cflag |= CMSPAR;     // LCR bit 5: stick parity
    }
    t.c_iflag = INPCK | PARMRK;  // errors and breaks marked in the data
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    const uint32_t baud = kUartClockBaud / (pins.divisor ? pins.divisor : 1);
    cfsetispeed(&t, NearestSpeed(baud));
    cfsetospeed(&t, NearestSpeed(baud));
    tcsetattr(fd_.get(), TCSANOW, &t);
  }

  std::string path_;
  int inherited_;
  posix::Fd fd_;
  struct termios saved_ {};
  bool haveSaved_ = false;
  bool hasModem_ = false;
  bool gone_ = false;
  bool configured_ = false;
  uint8_t modem_ = 0;
  LinePins pins_;
  MarkDecoder marks_;
};

}  // namespace

std::unique_ptr<Line> MakeTtyLine(const std::string& path, int fd, uint16_t divisor) {
  return std::make_unique<TtyLine>(path, fd, divisor);
}

}  // namespace pc::uart
