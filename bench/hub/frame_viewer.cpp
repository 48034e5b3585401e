// A second viewer of a door's published console for the hub's benchmark:
// it takes every frame the door sends, as `attach` would, and prints a line
// for each as it arrives, until its standard input closes:
//
//   F <tab> wall-clock ms (fractional) <tab> cells changed since the last frame
//
// and at the end the last screen's rows, each as a line "R <tab> text"
// (bytes outside printable ASCII as '?', NUL as a space), so that the
// benchmark can see that the browser's node view ends on the same screen.
//
//   hub_frame_viewer SOCKET
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/remote/protocol.h"

namespace {

double WallMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hub_frame_viewer SOCKET\n");
    return 2;
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || std::strlen(argv[1]) >= sizeof addr.sun_path) {
    std::fprintf(stderr, "hub_frame_viewer: cannot make a socket for %s\n", argv[1]);
    return 1;
  }
  std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "hub_frame_viewer: cannot connect to %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::vector<uint8_t> buf(pc::remote::kMaxPacket + 64);
  std::vector<uint8_t> last;  // the last frame's cells
  int rows = 0;
  // Frames are wanted from the start; the door sends its screen at once.
  std::printf("READY\n");
  std::fflush(stdout);
  for (;;) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char c;
      if (::read(0, &c, 1) <= 0) break;
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    if (buf[0] != pc::remote::kFrame || n < pc::remote::kFrameHeader) continue;
    rows = buf[1];
    const size_t bytes = static_cast<size_t>(rows) * pc::remote::kColumns * 2;
    if (static_cast<size_t>(n) < pc::remote::kFrameHeader + bytes) continue;
    const uint8_t* cells = buf.data() + pc::remote::kFrameHeader;
    size_t changed = 0;
    for (size_t i = 0; i < bytes; i += 2)
      if (last.size() != bytes || cells[i] != last[i] || cells[i + 1] != last[i + 1]) ++changed;
    last.assign(cells, cells + bytes);
    std::printf("F\t%.3f\t%zu\n", WallMs(), changed);
    std::fflush(stdout);
  }
  for (int r = 0; r < rows && !last.empty(); ++r) {
    std::string text;
    for (int c = 0; c < pc::remote::kColumns; ++c) {
      const uint8_t ch = last[(static_cast<size_t>(r) * pc::remote::kColumns + c) * 2];
      text += ch == 0 ? ' ' : (ch < 0x20 || ch >= 0x7F) ? '?' : static_cast<char>(ch);
    }
    std::printf("R\t%s\n", text.c_str());
  }
  std::fflush(stdout);
  ::close(fd);
  return 0;
}
