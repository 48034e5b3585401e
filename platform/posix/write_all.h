// Writing the whole of a buffer to a descriptor. A write may take only part
// of what it is given (a pipe, a terminal, a socket, a disk that fills up)
// or be stopped by a signal before it took anything (EINTR); both go on from
// where it stopped, so the bytes leave in order and none twice.
//
// The answer is 0 when every byte went, or why the write that stopped went
// wrong: its errno, or ENOSPC for one that took nothing. A descriptor that
// would block (O_NONBLOCK) ends it with EAGAIN, part of the data gone: a
// caller that writes to one waits for room itself. Only write(2) or send(2)
// is called, so both are safe in a signal handler.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace pc::posix {

// The loop, around any call shaped as write(2) without its descriptor:
// put(p, k) writes from p at most k bytes and answers as write does.
template <typename Put>
int PutAll(const void* buf, size_t n, Put put) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t r = put(p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return ENOSPC;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 0;
}

inline int WriteAll(int fd, const void* buf, size_t n) {
  return PutAll(buf, n, [fd](const char* p, size_t k) { return ::write(fd, p, k); });
}

// For a socket whose peer may have gone: EPIPE rather than SIGPIPE.
inline int SendAll(int fd, const void* buf, size_t n) {
  return PutAll(buf, n, [fd](const char* p, size_t k) { return ::send(fd, p, k, MSG_NOSIGNAL); });
}

}  // namespace pc::posix
