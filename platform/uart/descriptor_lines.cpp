// Lines on descriptors the program was given: stdio and fd:N.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/posix/fd.h"
#include "platform/uart/lines.h"
#include "platform/uart/stream_line.h"

namespace pc::uart {
namespace {

bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A private, non-blocking open of what fd refers to (pipes, FIFOs), so that
// the shared description the parent also holds keeps its flags. Sockets
// cannot be reopened; they are duplicated and used with MSG_DONTWAIT.
int PrivateCopy(int fd, int access) {
  if (!IsSocket(fd)) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int r = open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (r >= 0) return r;
  }
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class StdioLine final : public StreamLine {
 public:
  explicit StdioLine(const StreamProtocol& protocol) : StreamLine(protocol) {}
  ~StdioLine() override { Close(); }

  std::string Open() override {
    posix::Fd in(PrivateCopy(STDIN_FILENO, O_RDONLY));
    if (!in.valid()) return Errno("standard input");
    posix::Fd out(PrivateCopy(STDOUT_FILENO, O_WRONLY));
    if (!out.valid()) return Errno("standard output");
    // A caller on a terminal types byte by byte, unechoed and untranslated.
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      struct termios raw = saved_;
      cfmakeraw(&raw);
      if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) restore_ = true;
    }
    Attach(std::move(in), std::move(out), HangUp::kReleaseStdio);
    return {};
  }

  void Close() override {
    StreamLine::Close();
    if (restore_) {
      tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
      restore_ = false;
    }
  }

 private:
  struct termios saved_ {};
  bool restore_ = false;
};

class FdLine final : public StreamLine {
 public:
  FdLine(int fd, const StreamProtocol& protocol) : StreamLine(protocol), fd_(fd) {}

  std::string Open() override {
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0) return "descriptor " + std::to_string(fd_) + " is not open";
    if (IsSocket(fd_)) {
      fcntl(fd_, F_SETFD, FD_CLOEXEC);
      Attach(posix::Fd(fd_));
      return {};
    }
    const int access = flags & O_ACCMODE;
    posix::Fd copy(PrivateCopy(fd_, access));
    if (!copy.valid()) return Errno(("descriptor " + std::to_string(fd_)).c_str());
    // The copy is the line now; the original, closed as this returns, would
    // keep a hung-up pipe open.
    const posix::Fd original(fd_);
    if (access == O_RDONLY) Attach(std::move(copy), posix::Fd());
    else if (access == O_WRONLY) Attach(posix::Fd(), std::move(copy));
    else Attach(std::move(copy));
    return {};
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<Line> MakeStdioLine(const StreamProtocol& protocol) { return std::make_unique<StdioLine>(protocol); }

std::unique_ptr<Line> MakeFdLine(int fd, const StreamProtocol& protocol, uint16_t divisor) {
  if (!protocol.telnet && !protocol.rlogin && isatty(fd)) return MakeTtyLine({}, fd, divisor);
  return std::make_unique<FdLine>(fd, protocol);
}

}  // namespace pc::uart
