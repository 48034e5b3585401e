// The poll() set of a line's WaitSet, for the two that drive a line: the
// UART's worker and, before the worker exists, the charset probe. Each
// waits on the line's input while it has room for more, on room for output
// while bytes wait (on the input's slot when it is the same descriptor),
// and on the line's own watch; the worker puts its wake-up first.
#pragma once

#include <poll.h>

#include "platform/uart/line.h"

namespace pc::uart {

struct LinePollSet {
  static constexpr int kMost = 4;
  struct pollfd fds[kMost];
  nfds_t nfds = 0;
  int readSlot = -1;
  int watchSlot = -1;

  // After the poll: the line's input is readable or hung up.
  bool InputReady() const;
  // After the poll: the line's watch descriptor had an event.
  bool WatchReady() const;
};

// ownFd, when not negative, goes in the first slot for POLLIN (a wake-up of
// the caller's own). wantInput: the reader can take more; wantOutput: bytes
// (the line's or its user's) wait for room.
LinePollSet PollSetFor(const Line::WaitSet& ws, bool wantInput, bool wantOutput, int ownFd = -1);

}  // namespace pc::uart
