#include "tools/vireo-node/saved_terminal.h"

#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace vnode {
namespace {

bool Same(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace

SavedTerminal::SavedTerminal() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::isatty(fd) && ::tcgetattr(fd, &state_) == 0) {
      fd_ = fd;
      return;
    }
  }
}

void SavedTerminal::Restore() const {
  struct termios now {};
  if (fd_ < 0 || ::tcgetattr(fd_, &now) != 0 || Same(now, state_)) return;
  // While vireo-node waits in the background the terminal is another job's
  // to set (and a change would stop vireo-node with SIGTTOU). A terminal
  // that is not the controlling one has no foreground to ask.
  const pid_t foreground = ::tcgetpgrp(fd_);
  if (foreground >= 0 && foreground != ::getpgrp()) return;
  (void)::tcsetattr(fd_, TCSANOW, &state_);
}

}  // namespace vnode
