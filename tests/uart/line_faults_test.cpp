// The UART's hot path when the line misbehaves: a far end that hangs up in
// the middle of a batch, one that takes a byte at a time so the line meets
// partial writes and EAGAIN, and telnet commands whose bytes come in reads of
// their own. Nothing may be lost or reordered, and where the line is gone
// the carrier falls, after what came before it.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "platform/uart/settings.h"
#include "tests/uart/far_end.h"
#include "tests/uart/stream_driver.h"

namespace uart_test {
namespace {

using Driver = StreamDriver;

// The far end sends a burst and hangs up at once; the bytes are still on
// their way through the receiver, one character time apart. A modem drops
// carrier after the last byte it received, so the driver must see every
// byte before the carrier falls.
TEST(UartLineFaults, BytesSentBeforeAHangUpArriveBeforeTheCarrierFalls) {
  constexpr size_t kBurst = 600;
  Connected c = OverSocketPair(",baud=115200");
  ASSERT_TRUE(c.port.dev && c.far >= 0);
  Driver::Install(c.port, 0, false);
  const std::string burst = StreamBytes(kBurst);
  WriteAll(c.far, burst.data(), burst.size());
  close(c.far);
  EXPECT_TRUE(WaitUntil([] { return Driver::receivedAtCarrierLoss.load() >= 0; }));
  Driver::Remove(c.port);
  EXPECT_EQ(Driver::received.load(), kBurst);
  EXPECT_FALSE(Driver::wrong.load()) << "a byte changed or went missing";
  EXPECT_EQ(Driver::receivedAtCarrierLoss.load(), static_cast<long>(kBurst))
      << "the carrier fell before the bytes that came before it";
}

// The far end takes a few hundred bytes of a continuous paced stream and
// hangs up in the middle of a batch: what it got is the stream's start, in
// order; then the carrier falls and the transmitter goes on into a dead line
// without stalling the driver.
TEST(UartLineFaults, ALineThatDiesInTheMiddleOfABatchKeepsOrderAndDropsCarrier) {
  constexpr size_t kStream = 4000, kTaken = 300;
  Connected c = OverSocketPair(",baud=115200");
  ASSERT_TRUE(c.port.dev && c.far >= 0);
  Driver::Install(c.port, kStream, true);
  const std::string got = ReadFor(c.far, kTaken);
  close(c.far);
  EXPECT_TRUE(WaitUntil([] { return Driver::receivedAtCarrierLoss.load() >= 0; })) << "carrier";
  EXPECT_TRUE(WaitUntil([] { return Driver::sent.load() == kStream; }, std::chrono::seconds(30)))
      << "the transmitter stalled on the dead line";
  Driver::Remove(c.port);
  EXPECT_EQ(got, StreamBytes(kTaken));
}

// A line whose far end takes nothing and whose carrier the test drops: the
// chip's outbound queue fills to its limit and the transmitter holds.
class TakesNothing final : public pc::uart::Line {
 public:
  TakesNothing() : event_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~TakesNothing() override { close(event_); }
  std::string Open() override { return {}; }
  WaitSet Wait() const override {
    WaitSet w;
    w.watchFd = event_;
    return w;
  }
  void Read(std::vector<pc::uart::RxByte>&) override {}
  size_t Write(const uint8_t*, size_t) override { return 0; }
  void Watch() override {
    uint64_t v;
    while (read(event_, &v, sizeof v) > 0) {
    }
  }
  uint8_t ModemInputs() const override { return kMsrCts | kMsrDsr | (carrier_.load() ? kMsrDcd : 0); }
  void SetPins(const pc::uart::LinePins&) override {}
  void Close() override {}
  void DropCarrier() {
    carrier_ = false;
    const uint64_t one = 1;
    ssize_t n = write(event_, &one, sizeof one);
    (void)n;
  }

 private:
  int event_;
  std::atomic<bool> carrier_{true};
};

// The carrier falls while the transmitter is held by a line that takes
// nothing, and the driver, restarting its output on the modem-status
// change, waits for THR on the UART's worker, the one thread that could
// free it: the wait ends, the chip shifts the character out regardless. And
// a carrier that falls between the UART's power-on and its worker's first
// look at the line is seen all the same.
TEST(UartLineFaults, TheCarrierFallsWhereverTheUartIsAndTheDriverIsNotStuck) {
  struct Case {
    const char* name;
    bool beforeTheWorkerStarts;
  } cases[] = {{"with the transmitter held", false}, {"before the worker starts", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    pc::uart::PortSetting setting;
    std::string error;
    ASSERT_TRUE(pc::uart::ParsePortSetting(1, "null,pace=off", setting, error)) << error;
    auto line = std::make_unique<TakesNothing>();
    TakesNothing* far = line.get();
    pc::machine::Init();
    Port p;
    p.dev = std::make_unique<pc::uart::UartDevice>(setting, std::move(line));
    p.base = setting.base;
    if (k.beforeTheWorkerStarts) far->DropCarrier();
    p.dev->Start();
    constexpr size_t kHeld = pc::uart::UartChip::kOutboundLimit + 2;  // the queue, TSR and THR
    Driver::Install(p, 2 * kHeld, true);
    if (!k.beforeTheWorkerStarts) {
      ASSERT_TRUE(WaitUntil([] { return Driver::sent.load() == kHeld; })) << Driver::sent.load();
      far->DropCarrier();
    }
    // The interrupt first: reading MSR clears its change bits, and with them
    // a modem-status interrupt the handler has not taken yet.
    if (!k.beforeTheWorkerStarts) {
      EXPECT_TRUE(WaitUntil([] { return Driver::receivedAtCarrierLoss.load() >= 0; })) << "the modem-status interrupt";
      EXPECT_TRUE(WaitUntil([] { return Driver::sent.load() == kHeld + 1; })) << "the driver is still waiting";
    }
    EXPECT_TRUE(WaitUntil([&] { return (p.R(kMsr) & kMsrDcd) == 0; })) << "carrier";
    Driver::Remove(p);
    p.dev->Stop();
  }
}

// What a peer makes of the line: raw bytes, or telnet undone (our opening
// offers, IAC doubling, the NUL after a CR outside binary mode).
class PeerDecoder {
 public:
  explicit PeerDecoder(bool telnet) : telnet_(telnet) {}
  void Feed(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) Byte(static_cast<uint8_t>(p[i]));
  }
  const std::string& Data() const { return data_; }

 private:
  enum class State { kData, kIac, kOption, kAfterCr };
  void Byte(uint8_t b) {
    if (!telnet_) {
      data_ += static_cast<char>(b);
      return;
    }
    switch (state_) {
      case State::kAfterCr:
        state_ = State::kData;
        if (b == 0) return;
        [[fallthrough]];
      case State::kData:
        if (b == 0xFF) {
          state_ = State::kIac;
          return;
        }
        data_ += static_cast<char>(b);
        if (b == 0x0D) state_ = State::kAfterCr;
        return;
      case State::kIac:
        if (b == 0xFF) {
          data_ += static_cast<char>(b);
          state_ = State::kData;
        } else {
          state_ = State::kOption;
        }
        return;
      case State::kOption: state_ = State::kData; return;
    }
  }
  bool telnet_;
  State state_ = State::kData;
  std::string data_;
};

// Reads the stream the way a slow peer does: n bytes a read, the socket's
// buffer kept small so the UART's line meets partial writes and EAGAIN.
std::string SlowPeerRead(int fd, size_t total, size_t perRead, bool telnet) {
  PeerDecoder peer(telnet);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (peer.Data().size() < total && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, std::min(perRead, sizeof buf));
    if (n <= 0) break;
    peer.Feed(buf, static_cast<size_t>(n));
  }
  return peer.Data();
}

TEST(UartLineFaults, APeerThatReadsSlowlyGetsEveryByteInOrder) {
  constexpr size_t kStream = 20000;
  struct Case {
    const char* name;
    std::string options;
    size_t perRead;
    bool telnet;
  } cases[] = {
      {"pace off, one byte a read", ",pace=off", 1, false},
      {"pace off, telnet, one byte a read", ",pace=off,telnet=on", 1, true},
      {"paced 115200, 7 bytes a read", ",baud=115200", 7, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Port port = MakePort("fd:" + std::to_string(sv[0]) + k.options);
    ASSERT_TRUE(port.dev);
    Driver::Install(port, kStream, true);
    const std::string expected = StreamBytes(kStream);
    const std::string data = SlowPeerRead(sv[1], kStream, k.perRead, k.telnet);
    Driver::Remove(port);
    ASSERT_EQ(data.size(), kStream);
    EXPECT_TRUE(data == expected) << "bytes lost or reordered";
    close(sv[1]);
  }
}

}  // namespace
}  // namespace uart_test
