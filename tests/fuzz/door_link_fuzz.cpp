// What a door's console sends the hub, read by DoorLink: any messages.
//
// Input: messages, each a length byte n and n bytes (the last one cut where
// the input ends).
//
// Checked: every text the node holds is clean UTF-8 (CleanText leaves it
// as it is), the node keeps its id and host, no event comes before the door
// started but its end, the end is told once and is the last event, and a
// screen is never kept while nobody watches.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/vireo-node/hub/door_link.h"

namespace {

using vnode::hub::CleanText;
using vnode::hub::DoorLink;
using vnode::hub::Event;
using vnode::hub::Node;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckClean(const Node& n) {
  for (const std::string* s :
       {&n.program, &n.caller, &n.line, &n.address, &n.operatorHandle, &n.reason, &n.tunePath, &n.answeredFrom})
    Check(CleanText(*s) == *s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  close(sv[1]);
  DoorLink link("7", "fuzz", 7, "/x/console-7.sock", pc::posix::Fd(sv[0]));
  std::vector<Event> events;
  bool screen = false;
  for (size_t i = 0; i < size;) {
    const size_t n = std::min<size_t>(data[i], size - i - 1);
    const bool startedBefore = link.started();
    const size_t before = events.size();
    link.Apply(data + i + 1, n, events, screen);
    i += 1 + n;
    for (size_t k = before; k < events.size(); ++k) {
      Check(events[k].node.id == "7" && events[k].node.host == "fuzz");
      Check(startedBefore || link.started() || events[k].kind == Event::Kind::kDoorEnded);
      CheckClean(events[k].node);
    }
    Check(!screen && !link.screen());
  }
  for (size_t k = 0; k < events.size(); ++k)
    if (events[k].kind == Event::Kind::kDoorEnded) Check(k + 1 == events.size());
  CheckClean(link.node());
  return 0;
}
