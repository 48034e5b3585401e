// A host descriptor with one owner. It closes once: when its owner goes,
// when it is given another, or when Close() is asked for the result; a
// descriptor handed on (to a FILE, a child, a caller that keeps it) leaves
// with release().
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace pc::posix {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Gives the descriptor up, open, to whoever takes the number.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  // Closes what it holds, if anything, and holds fd instead.
  void Reset(int fd = -1) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0 && old != fd) ::close(old);
  }

  // Closes now, for a caller that must know how it went (a file whose last
  // writes fail only at the close, on NFS or a full disk): 0, or the errno
  // of the failing close. The descriptor is gone either way, so a failed
  // close is never tried again; EBADF when there was none.
  int Close() {
    const int old = std::exchange(fd_, -1);
    if (old < 0) return EBADF;
    return ::close(old) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace pc::posix
