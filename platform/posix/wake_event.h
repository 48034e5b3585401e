// An eventfd that wakes a thread sleeping in poll(): any thread (or a
// signal handler) calls Wake(), the sleeper polls fd() for POLLIN and
// Drain()s it when it wakes. Wakes before the drain count as one.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/fd.h"

namespace pc::posix {

class WakeEvent {
 public:
  // Raised from the start when raised is true: one that is never drained
  // stays readable for as long as it is polled.
  explicit WakeEvent(bool raised = false)
      : fd_(eventfd(raised ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC)), error_(fd_.valid() ? 0 : errno) {}

  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  // Why there is no descriptor (EMFILE, ENFILE, ...): the errno of the
  // failed eventfd, 0 when there is one.
  int error() const { return error_; }

  // Only write(2): safe in a signal handler, and from any thread at once.
  void Wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(fd_.get(), &one, sizeof one);
  }
  // Takes every wake given so far; the next poll sleeps until the next one.
  void Drain() {
    uint64_t count;
    [[maybe_unused]] const ssize_t r = ::read(fd_.get(), &count, sizeof count);
  }

 private:
  Fd fd_;
  int error_;
};

}  // namespace pc::posix
