// A pseudo-terminal as the line: the caller is whoever opens the slave side.
// Carrier is up while someone has the slave open. The master cannot tell a
// first open from none at all, so the slave's device node is watched for
// opens; a close shows on the master as a hang-up (POLLHUP, EIO).
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/posix/fd.h"
#include "platform/uart/lines.h"

namespace pc::uart {
namespace {

class PtyLine final : public Line {
 public:
  PtyLine(int com, Announce announce) : com_(com), announce_(std::move(announce)) {}
  ~PtyLine() override { Close(); }

  std::string Open() override {
    master_.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master_.valid()) return std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    char name[128];
    if (grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0 || ptsname_r(master_.get(), name, sizeof name) != 0)
      return std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    // A serial line carries bytes as they are.
    struct termios t;
    if (tcgetattr(master_.get(), &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(master_.get(), TCSANOW, &t);
    }
    watch_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch_.valid() || inotify_add_watch(watch_.get(), name, IN_OPEN) < 0)
      return std::string("cannot watch ") + name + ": " + std::strerror(errno);
    slaveName_ = name;
    announce_("COM" + std::to_string(com_) + ": " + name);
    return {};
  }

  std::string WaitForCaller() override {
    while (!connected_ && master_.valid()) {
      pollfd p = {watch_.get(), POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return std::string("waiting for a caller: ") + std::strerror(errno);
      Watch();
    }
    return {};
  }

  WaitSet Wait() const override {
    WaitSet w;
    if (!master_.valid()) return w;
    // A master without a slave reports POLLHUP without end; wait for the
    // next open instead.
    if (connected_) w.readFd = w.writeFd = master_.get();
    else w.watchFd = watch_.get();
    return w;
  }

  void Read(std::vector<RxByte>& out) override {
    if (!connected_) return;
    uint8_t buf[4096];
    const ssize_t n = read(master_.get(), buf, sizeof buf);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) out.push_back({buf[i], 0});
      return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    connected_ = false;  // EIO: the last holder of the slave closed it
  }

  size_t Write(const uint8_t* data, size_t n) override {
    if (!connected_) return n;
    const ssize_t w = write(master_.get(), data, n);
    if (w >= 0) return static_cast<size_t>(w);
    if (errno == EAGAIN || errno == EINTR) return 0;
    connected_ = false;
    return n;
  }

  void Watch() override {
    bool opened = false;
    alignas(inotify_event) char buf[1024];
    for (;;) {
      const ssize_t n = read(watch_.get(), buf, sizeof buf);
      if (n <= 0) break;
      opened = true;  // only opens are watched
    }
    if (!opened || !master_.valid()) return;
    // The opener may have gone again already.
    pollfd p = {master_.get(), POLLIN, 0};
    poll(&p, 1, 0);
    connected_ = !(p.revents & POLLHUP);
  }

  uint8_t ModemInputs() const override { return reg::kMsrCts | reg::kMsrDsr | (connected_ ? reg::kMsrDcd : 0); }

  void SetPins(const LinePins& pins) override {
    // Dropping DTR hangs up: the master goes, and the slave's holder gets
    // its hang-up.
    if (pins.dtrDrops != dtrDrops_) HangUp();
    dtrDrops_ = pins.dtrDrops;
  }

  // The end of the program: a modem would have sent every byte before the
  // line went, but closing the master makes the kernel throw away what the
  // caller has not read yet. So wait for the caller to read it.
  void Close() override {
    DrainToCaller();
    HangUp();
  }

 private:
  // How long a caller may read nothing before the line goes all the same
  // (one who has gone, or stopped reading), and the longest wait in all.
  static constexpr auto kStallLimit = std::chrono::seconds(2);
  static constexpr auto kWaitLimit = std::chrono::seconds(10);
  // How long the caller's side must stay empty. A caller's read empties the
  // slave's queue a moment before it asks the kernel for the bytes that did
  // not fit there; a look in between finds nothing on the way.
  static constexpr auto kQuiet = std::chrono::milliseconds(50);

  // Bytes the caller has still to read: those in the slave's queue, and
  // those the kernel has taken from the master and not yet moved there,
  // which FIONREAD does not count. A poll of the slave moves them first.
  static int Unread(int slave) {
    pollfd p = {slave, POLLIN, 0};
    poll(&p, 1, 0);
    int unread = 0;
    if (ioctl(slave, FIONREAD, &unread) != 0) return 0;
    return unread > 0 ? unread : (p.revents & POLLIN) ? 1 : 0;
  }

  // Waits, looking every millisecond, until the caller has read everything;
  // a caller still reading is given the time it takes.
  void DrainToCaller() {
    if (!connected_ || !master_.valid() || slaveName_.empty()) return;
    const posix::Fd slave(open(slaveName_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!slave.valid()) return;
    using std::chrono::steady_clock;
    const auto start = steady_clock::now();
    auto moved = start;
    int last = -1;
    for (;;) {
      const int unread = Unread(slave.get());
      const auto now = steady_clock::now();
      if (unread != last) {
        last = unread;
        moved = now;
      }
      if (unread == 0 ? now - moved >= kQuiet : now - moved >= kStallLimit) return;
      if (now - start >= kWaitLimit) return;
      poll(nullptr, 0, 1);
    }
  }

  void HangUp() {
    connected_ = false;
    master_.Reset();
    watch_.Reset();
  }

  int com_;
  Announce announce_;
  posix::Fd master_;
  posix::Fd watch_;
  std::string slaveName_;
  bool connected_ = false;
  uint32_t dtrDrops_ = 0;
};

}  // namespace

std::unique_ptr<Line> MakePtyLine(int com, Announce announce) {
  return std::make_unique<PtyLine>(com, std::move(announce));
}

}  // namespace pc::uart
