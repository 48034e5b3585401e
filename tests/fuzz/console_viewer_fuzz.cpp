// What viewers send the door's published console (VIREO_CONSOLE=socket:),
// sent on real sockets to the door's console server: any packets, from one
// to three viewers at once, viewers that leave in the middle.
//
// Input: one byte, the number of viewers (1 + b % 3); then events of a
// control byte c and, unless the event is a leave, a length byte n and n
// bytes: the packet viewer c % viewers sends (an empty packet is what a
// viewer that leaves sends last). Control bytes with c / 3 % 8 == 7 make
// the viewer leave instead. A packet of type 'K' and 3 bytes or more is a
// key (its bytes 1 and 2); the door reads at most 16 bytes of a packet.
//
// Checked: the door takes exactly the keys the viewers sent, each once, in
// each viewer's order (all of them, with one viewer), and nothing else; the
// console goes on serving: a viewer that comes afterwards gets the whole
// screen as its first packet and its key reaches the keyboard.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock/events.h"
#include "platform/console/console.h"
#include "platform/remote/protocol.h"
#include "platform/remote/remote_console.h"
#include "platform/screen/screen.h"
#include "tests/fuzz/fuzz_door.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t kMaxKeys = 200;  // below the keyboard buffer's 256
constexpr auto kPatience = std::chrono::seconds(5);
constexpr uint16_t kMarker = 0x7F7F;  // the last viewer's key, scan and character 127

std::string gPath;

// libFuzzer's own timers interrupt system calls now and then; a call that
// was interrupted is made again.
template <typename F>
auto Again(F call) {
  decltype(call()) r;
  do r = call();
  while (r < 0 && errno == EINTR);
  return r;
}

// Whether fd has something to read before the time is up.
bool Readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p {
      fd, POLLIN, 0
    };
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r == 1) return true;
    FUZZ_CHECK(r == 0 || errno == EINTR);
  }
}

// As the door's own end does: the server's thread is gone before the
// process is.
void StopAndRemove() {
  pc::remote::Stop(0);
  std::error_code ec;
  std::filesystem::remove_all(gPath.substr(0, gPath.rfind('/')), ec);
}

void StartOnce() {
  if (!gPath.empty()) return;
  gPath = test_support::MakeTempDir("vireo-viewer", test_support::MemoryTempRoot()) + "/console.sock";
  pc::screen::ResetForTest(pc::screen::Adapter::kVga, 25);
  pc::console::Init();
  const std::string error = pc::remote::Start(gPath);
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  FUZZ_CHECK(error.empty());
  std::atexit(StopAndRemove);
}

int Connect() {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  struct sockaddr_un a {};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, gPath.c_str(), sizeof a.sun_path - 1);
  FUZZ_CHECK(fd >= 0 && Again([&] { return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a); }) == 0);
  return fd;
}

// Keys that reach the keyboard until there are n of them or the time is up.
std::vector<uint16_t> TakeKeys(size_t n) {
  std::vector<uint16_t> keys;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (keys.size() < n && std::chrono::steady_clock::now() < deadline) {
    const uint64_t gen = pc::events::Generation();
    if (pc::console::KeyPressed()) {
      keys.push_back(pc::console::ReadKeyWord());
      continue;
    }
    pc::events::WaitForChange(gen,
                              std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  }
  return keys;
}

struct Viewer {
  int fd = -1;
  std::vector<uint16_t> sent;  // keys, in order
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartOnce();
  pc::console::ClearKeys();
  fuzz::Input in{data, size};
  std::vector<Viewer> viewers(1 + in.Byte() % 3);
  for (Viewer& v : viewers) v.fd = Connect();

  size_t keys = 0;
  while (in.n > 0 && keys < kMaxKeys) {
    const uint8_t control = in.Byte();
    Viewer& v = viewers[control % viewers.size()];
    if (v.fd < 0) continue;
    if (control / 3 % 8 == 7) {
      close(v.fd);
      v.fd = -1;
      continue;
    }
    const std::string packet = in.Bytes(in.Byte());
    const ssize_t w = Again([&] { return send(v.fd, packet.data(), packet.size(), MSG_NOSIGNAL); });
    FUZZ_CHECK(w == static_cast<ssize_t>(packet.size()));
    if (packet.empty()) {  // read as the viewer's end
      close(v.fd);
      v.fd = -1;
    } else if (packet[0] == pc::remote::kKey && packet.size() >= 3) {
      v.sent.push_back(static_cast<uint16_t>(static_cast<uint8_t>(packet[2]) << 8 | static_cast<uint8_t>(packet[1])));
      ++keys;
    }
  }

  std::vector<uint16_t> expected;
  for (const Viewer& v : viewers) expected.insert(expected.end(), v.sent.begin(), v.sent.end());
  const std::vector<uint16_t> got = TakeKeys(expected.size());
  if (viewers.size() == 1) {
    FUZZ_CHECK(got == expected);
  } else {
    // Each viewer's keys come in its order; how two viewers' keys mix is
    // the order the door happened to read them in.
    FUZZ_CHECK(got.size() == expected.size());
    for (const Viewer& v : viewers) {
      size_t next = 0;
      for (uint16_t k : got)
        if (next < v.sent.size() && k == v.sent[next]) ++next;
      FUZZ_CHECK(next == v.sent.size());
    }
    std::vector<uint16_t> a = got, b = expected;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    FUZZ_CHECK(a == b);
  }
  for (Viewer& v : viewers)
    if (v.fd >= 0) close(v.fd);

  // Someone who comes now is served as ever, and nothing more arrived than
  // was sent: the next key is the newcomer's.
  int late = Connect();
  std::vector<uint8_t> frame(pc::remote::kMaxPacket + 16);
  FUZZ_CHECK(Readable(late, std::chrono::steady_clock::now() + kPatience));
  const ssize_t n = Again([&] { return recv(late, frame.data(), frame.size(), 0); });
  FUZZ_CHECK(n == pc::remote::kFrameHeader + 25 * pc::remote::kColumns * 2);
  FUZZ_CHECK(frame[0] == pc::remote::kFrame && frame[1] == 25);
  const uint8_t marker[3] = {pc::remote::kKey, kMarker & 0xFF, kMarker >> 8};
  FUZZ_CHECK(Again([&] { return send(late, marker, sizeof marker, MSG_NOSIGNAL); }) == 3);
  FUZZ_CHECK(TakeKeys(1) == std::vector<uint16_t>{kMarker});
  close(late);
  return 0;
}
