/*
 * Builds the descriptor array for one poll() call and finds the results again through remembered
 * slots, where -1 means that descriptor was not put in.
 */
#include "platform/uart/poll_set.h"

namespace pc::uart {

bool LinePollSet::InputReady() const { return readSlot >= 0 && (fds[readSlot].revents & (POLLIN | POLLHUP | POLLERR)); }

bool LinePollSet::WatchReady() const { return watchSlot >= 0 && fds[watchSlot].revents; }

LinePollSet PollSetFor(const Line::WaitSet& ws, bool wantInput, bool wantOutput, int ownFd) {
  LinePollSet p;
  if (ownFd >= 0) p.fds[p.nfds++] = {ownFd, POLLIN, 0};
  if (ws.readFd >= 0 && wantInput) {
    p.readSlot = static_cast<int>(p.nfds);
    p.fds[p.nfds++] = {ws.readFd, POLLIN, 0};
  }
  if (ws.writeFd >= 0 && wantOutput) {
    // One descriptor for both directions shares the input's entry; when input is not wanted,
    // output gets its own.
    if (ws.writeFd == ws.readFd && p.readSlot >= 0) p.fds[p.readSlot].events |= POLLOUT;
    else p.fds[p.nfds++] = {ws.writeFd, POLLOUT, 0};
  }
  if (ws.watchFd >= 0) {
    p.watchSlot = static_cast<int>(p.nfds);
    p.fds[p.nfds++] = {ws.watchFd, POLLIN, 0};
  }
  return p;
}

}  // namespace pc::uart
