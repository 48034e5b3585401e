// The UART's lines, through the registers: data both ways, carrier following
// the far end, DTR dropping the line, telnet, and waiting for a caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libtelnet.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/uart/far_end.h"

namespace uart_test {
namespace {

// Drives a UART from its register side while the test holds the other end as a plain descriptor,
// and checks that what one side does shows at the other. A table of factories feeds the two tests
// whose rules hold for several kinds of line; the remaining tests build the one line they need.
// Far-end effects are waited for with a limit, not expected at once. A server line blocks its
// builder until someone connects, so it is made on a second thread. For telnet, a small libtelnet
// client decodes the stream and answers the negotiation.
struct LineCase {
  const char* name;
  // A factory, not a ready connection, so each test gets a fresh line and only builds it when its
  // turn comes.
  std::function<Connected()> make;
};

// The name "telnet" is more than a label: the data test compares against it to know how many offer
// bytes to expect.
const LineCase kLines[] = {
    {"tcp", [] { return OverTcp("tcp", ",pace=off"); }},
    {"telnet", [] { return OverTcp("telnet", ",pace=off"); }},
    {"fd socket pair", [] { return OverSocketPair(",pace=off"); }},
    {"pty", [] { return OverPty(",pace=off"); }},
};

// What the telnet line's opening offers look like to a raw peer; skipped so
// the raw checks below see only data.
std::string WithoutTelnetOffers(std::string s) {
  while (s.size() >= 3 && static_cast<uint8_t>(s[0]) == 0xFF) s.erase(0, 3);
  return s;
}

TEST(UartLines, DataBothWaysThenCarrierDropsWhenTheFarEndCloses) {
  for (const LineCase& lc : kLines) {
    SCOPED_TRACE(lc.name);
    Connected c = lc.make();
    ASSERT_TRUE(c.port.dev && c.far >= 0);
    // The mask keeps the four status bits and drops the change bits in the low half, so this also
    // requires the ring indicator to be off.
    EXPECT_EQ(c.port.R(kMsr) & 0xF0, kMsrDcd | kMsrDsr | kMsrCts) << "connected: carrier, DSR and CTS";
    WriteAll(c.far, "hello", 5);
    EXPECT_EQ(c.port.Receive(5), "hello");
    c.port.Send("world");
    // The opening offers are five commands of three bytes. Reading 5 + 15 = 20 bytes and erasing
    // five groups that start with 0xFF leaves "world"; a read of 5 would return offers alone.
    const size_t offers = std::string(lc.name) == "telnet" ? 15 : 0;
    EXPECT_EQ(WithoutTelnetOffers(ReadFor(c.far, 5 + offers)), "world");
    close(c.far);
    // Reading MSR clears its change bits, so they are collected while polling; a separate read
    // afterwards could find them gone.
    uint8_t changes = 0;
    EXPECT_TRUE(c.port.CarrierBecomes(false, &changes));
    EXPECT_EQ(changes & kMsrDdcd, kMsrDdcd);
  }
}

TEST(UartLines, DroppingDtrHangsUp) {
  for (const LineCase& lc : kLines) {
    SCOPED_TRACE(lc.name);
    Connected c = lc.make();
    ASSERT_TRUE(c.port.dev && c.far >= 0);
    EXPECT_EQ(c.port.R(kMcr) & (kMcrDtr | kMcrRts), kMcrDtr | kMcrRts) << "handed over with DTR up";
    // RTS and OUT2 stay up, so DTR is the only one of these outputs that falls.
    c.port.W(kMcr, kMcrOut2 | kMcrRts);
    c.port.W(kMcr, kMcrOut2 | kMcrDtr | kMcrRts);  // raising it again brings nobody back
    // The far end is still open here, so the end of stream and the lost carrier come from DTR and
    // not from the test's own close.
    EXPECT_TRUE(SeesEndOfStream(c.far));
    EXPECT_TRUE(c.port.CarrierBecomes(false));
    close(c.far);
  }
}

TEST(UartLines, WhatTheTransmitterHoldsStillGoesOutWhenTheProgramEnds) {
  // At 300 baud a ten-bit character takes about 33 ms, which leaves both bytes inside the UART
  // when Stop is called right after the writes.
  Connected c = OverTcp("tcp", ",baud=300");
  ASSERT_TRUE(c.port.dev && c.far >= 0);
  c.port.W(kThr, 'A');  // into the shift register
  c.port.W(kThr, 'B');  // waits in THR
  c.port.dev->Stop();
  EXPECT_EQ(ReadFor(c.far, 2, 5000), "AB");
  EXPECT_TRUE(SeesEndOfStream(c.far));
  close(c.far);
}

TEST(UartLines, PtyCarrierComesBackWhenTheSlaveIsOpenedAgain) {
  Connected c = OverPty(",pace=off");
  ASSERT_TRUE(c.port.dev && c.far >= 0);
  char name[128];
  // The name has to be taken while the slave is open, since it is looked up through the
  // descriptor.
  ASSERT_EQ(ttyname_r(c.far, name, sizeof name), 0);
  close(c.far);
  // The loss must be seen before the slave is opened again; otherwise the two could merge and
  // there would be no rise to wait for.
  ASSERT_TRUE(c.port.CarrierBecomes(false));
  const int again = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  uint8_t changes = 0;
  EXPECT_TRUE(c.port.CarrierBecomes(true, &changes));
  EXPECT_EQ(changes & kMsrDdcd, kMsrDdcd);
  WriteAll(again, "r", 1);
  EXPECT_EQ(c.port.Receive(1), "r");
  close(again);
}

// A terminal device: here the slave of a pseudo-terminal the test makes,
// which has no modem lines, so carrier is the device being there.
TEST(UartLines, DeviceLineCarriesMarkedBytesAndLosesCarrierWithTheDevice) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  termios t;
  tcgetattr(master, &t);
  // Raw mode keeps the terminal layer from echoing or translating bytes. The pair shares one set
  // of attributes, so setting them through the master also covers the slave.
  cfmakeraw(&t);
  tcsetattr(master, TCSANOW, &t);
  Port p = MakePort(std::string(ptsname(master)) + ",pace=off,baud=2400");
  ASSERT_TRUE(p.dev);
  EXPECT_EQ(p.R(kMsr) & kMsrDcd, kMsrDcd);
  // FF 00 B has the shape termios uses to mark a bad byte when PARMRK is set, yet here it is plain
  // data and must arrive as four bytes with no line error. The literal is split because "\x00B"
  // would be read as a single hex escape, and the length is given because of the NUL.
  const std::string in(
      "A\xFF\x00"
      "B",
      4);
  WriteAll(master, in.data(), in.size());
  EXPECT_EQ(p.Receive(4), in);
  EXPECT_EQ(p.R(kLsr) & kLsrErrors, 0);
  tcgetattr(master, &t);
  EXPECT_EQ(cfgetospeed(&t), B2400) << "the UART's rate is set on the device";
  p.Send("\xFFz");
  EXPECT_EQ(ReadFor(master, 2), "\xFFz");
  // With the master gone the slave is hung up, which stands for the device being unplugged.
  close(master);
  EXPECT_TRUE(p.CarrierBecomes(false));
}

// The caller on the program's own standard input and output; in a child
// process, whose descriptors 0 and 1 the test may take over.
TEST(UartLinesDeathTest, StdioCarriesTheCallerAndLetsGoOnHangUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Descriptor 1 belongs to the caller in the child, so the result goes out on stderr and as the
  // exit status. Each check owns a bit: a lost "q" and a missing carrier, for example, give 1 + 4
  // = 5.
  EXPECT_EXIT(
      {
        // What the test program has buffered for its own output must not
        // go to the caller at exit: the line lets go of descriptor 1 after
        // the caller hears the hang-up, and a write in between is SIGPIPE.
        std::fflush(stdout);
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        dup2(sv[0], 0);
        dup2(sv[0], 1);
        close(sv[0]);
        Port p = MakePort("stdio,pace=off");
        int failed = 0;
        WriteAll(sv[1], "q", 1);
        if (p.Receive(1) != "q") failed |= 1;
        p.Send("w");
        if (ReadFor(sv[1], 1) != "w") failed |= 2;
        if (!(p.R(kMsr) & kMsrDcd)) failed |= 4;
        p.W(kMcr, kMcrOut2);  // DTR off
        if (!SeesEndOfStream(sv[1])) failed |= 8;
        std::fprintf(stderr, "failed=%d\n", failed);
        std::exit(failed);
      },
      ::testing::ExitedWithCode(0), "failed=0");
}

TEST(UartLines, NothingAttachedHasNoCarrierAndSwallowsOutput) {
  Port p = MakePort("null,pace=off");
  ASSERT_TRUE(p.dev);
  EXPECT_EQ(p.R(kMsr), 0);
  p.Send("gone");
  // The transmitter must run empty even with CTS off and nobody listening.
  EXPECT_TRUE(WaitUntil([&] { return (p.R(kLsr) & kLsrTemt) != 0; }));
  EXPECT_EQ(p.R(kLsr) & kLsrDr, 0);
}

TEST(UartLines, ServerLinesWaitForOneCaller) {
  const test_support::TempDir dir("uart_test");
  const std::string path = dir / "line";
  struct Case {
    std::string setting;
    std::string announcedPrefix;
    // Port 0 lets the kernel choose, so the announcement is the only source of the number: the
    // text after the last colon is parsed. The unix case knows its path and ignores the text.
    std::function<int(const std::string& announced)> call;
  } cases[] = {
      {"tcp::0,server=on,pace=off", "COM1: listening on 127.0.0.1:",
       [](const std::string& a) { return ConnectLoopback(std::stoi(a.substr(a.rfind(':') + 1))); }},
      {"unix:" + path + ",server=on,pace=off", "COM1: listening on " + path,
       [&](const std::string&) {
         int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::strcpy(a.sun_path, path.c_str());
         return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::mutex m;
    std::string announced;
    std::atomic<bool> built{false};
    Port port;
    // MakePort does not return until a caller connects, so it runs here while the test thread
    // plays the caller.
    std::thread maker([&] {
      port = MakePort(c.setting, [&](const std::string& text) {
        std::lock_guard<std::mutex> g(m);
        announced = text;
      });
      built = true;
    });
    std::string text;
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> g(m);
      // Copied under the lock, so the checks below can use the text without it.
      text = announced;
      return !text.empty();
    }));
    EXPECT_EQ(text.rfind(c.announcedPrefix, 0), 0u) << text;
    EXPECT_FALSE(built) << "the program does not go on without its caller";
    const int far = c.call(text);
    ASSERT_GE(far, 0);
    // The maker assigns port, so it may be touched only after the join.
    maker.join();
    ASSERT_TRUE(port.dev);
    WriteAll(far, "x", 1);
    EXPECT_EQ(port.Receive(1), "x");
    close(far);
  }
}

// ---- telnet against a libtelnet peer ----------------------------------------

class TelnetPeer {
 public:
  TelnetPeer(int fd, bool binary) : fd_(fd) {
    // Each entry gives an option, whether this end will perform it, and whether it lets the other
    // end do so; -1 ends the table. The tables are static because libtelnet keeps the pointer.
    static const telnet_telopt_t kBinary[] = {
        {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO}, {-1, 0, 0}};
    // Without a BINARY entry libtelnet refuses that option by itself and raises no WILL or DO
    // event for it.
    static const telnet_telopt_t kPlain[] = {{TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO}, {-1, 0, 0}};
    t_ = telnet_init(binary ? kBinary : kPlain, &TelnetPeer::Event, 0, this);
  }
  ~TelnetPeer() { telnet_free(t_); }

  void Send(const std::string& bytes) { telnet_send(t_, bytes.data(), bytes.size()); }
  // Reads and decodes until the condition holds.
  bool PumpUntil(const std::function<bool()>& done) {
    // Each round takes all that is readable without blocking and only then tests the condition.
    // Event runs inside telnet_recv, so negotiation replies are also sent from here.
    return WaitUntil([&] {
      pollfd p{fd_, POLLIN, 0};
      while (poll(&p, 1, 0) > 0) {
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        telnet_recv(t_, buf, static_cast<size_t>(n));
      }
      return done();
    });
  }
  std::string data;
  int willBinary = 0, doBinary = 0, doSga = 0, breaks = 0;

 private:
  static void Event(telnet_t*, telnet_event_t* ev, void* user) {
    auto* self = static_cast<TelnetPeer*>(user);
    switch (ev->type) {
      case TELNET_EV_DATA: self->data.append(ev->data.buffer, ev->data.size); break;
      case TELNET_EV_IAC:
        if (ev->iac.cmd == TELNET_BREAK) ++self->breaks;
        break;
      // libtelnet does no I/O of its own: both its replies and the bytes given to Send reach the
      // socket through this event.
      case TELNET_EV_SEND: WriteAll(self->fd_, ev->data.buffer, ev->data.size); break;
      case TELNET_EV_WILL:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) ++self->willBinary;
        break;
      case TELNET_EV_DO:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) ++self->doBinary;
        if (ev->neg.telopt == TELNET_TELOPT_SGA) ++self->doSga;
        break;
      default: break;
    }
  }
  int fd_;
  telnet_t* t_;
};

TEST(UartLines, TelnetCarriesEveryByteBothWaysInBinaryMode) {
  Connected c = OverTcp("telnet", ",pace=off");
  ASSERT_TRUE(c.port.dev && c.far >= 0);
  TelnetPeer peer(c.far, true);
  // Data waits for this because outside binary mode a CR carries a NUL or LF after it, which would
  // change the bytes below.
  ASSERT_TRUE(peer.PumpUntil([&] { return peer.willBinary && peer.doBinary; })) << "binary offered both ways";
  // Every 0xFF is doubled on the wire, so these 7 bytes travel as 10 and must come out as 7 again.
  const std::string in("\xFF\x0D\x00\x41\xFF\xFF\x0A", 7);
  peer.Send(in);
  EXPECT_EQ(c.port.Receive(in.size()), in);
  const std::string out("\xFF\x0D\x00\xFE\xFF\x0D\x0A", 7);
  c.port.Send(out);
  ASSERT_TRUE(peer.PumpUntil([&] { return peer.data.size() >= out.size(); }));
  EXPECT_EQ(peer.data, out);
  // A break held while a NUL leaves the shift register.
  c.port.W(kLcr, 0x03 | kLcrBreak);
  c.port.Send(std::string(1, '\0'));
  // The break may end only once the NUL has fully left the shift register.
  ASSERT_TRUE(WaitUntil([&] { return (c.port.R(kLsr) & kLsrTemt) != 0; }));
  c.port.W(kLcr, 0x03);
  EXPECT_TRUE(peer.PumpUntil([&] { return peer.breaks == 1; }));
  EXPECT_EQ(peer.data, out) << "the NUL went into the break";
  close(c.far);
}

TEST(UartLines, TelnetEndsLinesTheNvtWayWithAPeerThatRefusesBinary) {
  Connected c = OverTcp("telnet", ",pace=off");
  ASSERT_TRUE(c.port.dev && c.far >= 0);
  TelnetPeer peer(c.far, false);
  // Our last offer; the peer has answered everything before it.
  ASSERT_TRUE(peer.PumpUntil([&] { return peer.doSga > 0; }));
  // Offers are answered in order, so by now the binary ones have been refused and the line is in
  // NVT mode.
  EXPECT_EQ(peer.willBinary + peer.doBinary, 0);
  // CR NUL and CR LF both reach the program as a bare CR, and the doubled 0xFF as one byte, so 8
  // bytes become 6.
  peer.Send(std::string("a\r\0b\r\nc\xFF", 8));
  EXPECT_EQ(c.port.Receive(6), "a\rb\rc\xFF");
  // In the other direction a lone CR gains a NUL while CR LF passes unchanged: 5 bytes become 6.
  c.port.Send("x\ry\r\n");
  ASSERT_TRUE(peer.PumpUntil([&] { return peer.data.size() >= 6; }));
  EXPECT_EQ(peer.data, std::string("x\r\0y\r\n", 6));
  close(c.far);
}

}  // namespace
}  // namespace uart_test
