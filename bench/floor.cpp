// The floor of the benchmarks' waiting doors: a process blocked in poll
// with no timeout, which no clock ever wakes.
#include <poll.h>

int main() {
  for (;;) poll(nullptr, 0, -1);
}
