// The poll set the UART's worker and the charset probe wait on: which of a
// line's descriptors it holds, in which slot, for which events.
#include <gtest/gtest.h>

#include <vector>

#include "platform/uart/poll_set.h"

namespace {

using pc::uart::Line;
using pc::uart::LinePollSet;
using pc::uart::PollSetFor;

// One slot the set should hold. Both fields are compared exactly, so an extra event fails as
// surely as a missing one.
struct Want {
  int fd;
  short events;
};

// The order of slots is part of what is checked: the worker's own descriptor, then read, write and
// watch. {5, 6, 7, -1} with own 3 gives slots 0 to 3, so readSlot is 1 and watchSlot 3; with own
// -1 the rest move down by one.
TEST(LinePollSet, HoldsTheDescriptorsTheLineNeedsNow) {
  struct Case {
    const char* what;
    Line::WaitSet ws;
    bool input, output;
    int own;
    std::vector<Want> fds;
    int readSlot, watchSlot;
  };
  const Case cases[] = {
      {"a socket with output waiting: one slot for both",
       {5, 5, -1, -1},
       true,
       true,
       3,
       {{3, POLLIN}, {5, POLLIN | POLLOUT}},
       1,
       -1},
      {"a socket with nothing to send", {5, 5, -1, -1}, true, false, 3, {{3, POLLIN}, {5, POLLIN}}, 1, -1},
      {"a full reader still waits for room to write",
       {5, 5, -1, -1},
       false,
       true,
       3,
       {{3, POLLIN}, {5, POLLOUT}},
       -1,
       -1},
      {"a pair of descriptors and a watch",
       {5, 6, 7, -1},
       true,
       true,
       3,
       {{3, POLLIN}, {5, POLLIN}, {6, POLLOUT}, {7, POLLIN}},
       1,
       3},
      {"the probe: no wake-up of its own", {5, 6, 7, 100}, true, false, -1, {{5, POLLIN}, {7, POLLIN}}, 0, 1},
      {"a line with nothing to poll", {-1, -1, -1, 100}, true, true, -1, {}, -1, -1},
  };
  for (const Case& c : cases) {
    const LinePollSet p = PollSetFor(c.ws, c.input, c.output, c.own);
    // Stops here on a wrong count, since the loop below would compare slots that were never
    // filled.
    ASSERT_EQ(p.nfds, c.fds.size()) << c.what;
    for (size_t i = 0; i < c.fds.size(); ++i) {
      EXPECT_EQ(p.fds[i].fd, c.fds[i].fd) << c.what << ", slot " << i;
      EXPECT_EQ(p.fds[i].events, c.fds[i].events) << c.what << ", slot " << i;
    }
    // A slot of -1 means nothing is polled for that purpose, even when the descriptor is present:
    // the full reader has 5 in slot 1 for POLLOUT alone.
    EXPECT_EQ(p.readSlot, c.readSlot) << c.what;
    EXPECT_EQ(p.watchSlot, c.watchSlot) << c.what;
  }
}

TEST(LinePollSet, ReadsWhatPollReported) {
  LinePollSet p = PollSetFor({5, 5, 7, -1}, true, true, 3);
  EXPECT_FALSE(p.InputReady());
  EXPECT_FALSE(p.WatchReady());
  p.fds[1].revents = POLLOUT;  // room only
  EXPECT_FALSE(p.InputReady());
  // poll reports POLLHUP and POLLERR unasked, and both count as input.
  for (short e : {POLLIN, POLLHUP, POLLERR}) {
    p.fds[1].revents = e;
    EXPECT_TRUE(p.InputReady()) << e;
  }
  p.fds[2].revents = POLLIN;
  EXPECT_TRUE(p.WatchReady());
  // With no read or watch slot, both questions must still have an answer: no.
  const LinePollSet none = PollSetFor({5, 5, -1, -1}, false, false, 3);
  EXPECT_FALSE(none.InputReady());
  EXPECT_FALSE(none.WatchReady());
}

}  // namespace
