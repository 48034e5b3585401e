// The simulated UART's paced rate under a real interrupt-driven driver: the
// echo driver of the UART tests serves the chip from its handler while a
// peer sends a block and reads the echo back, over a TCP line and a
// pseudo-terminal, at 115200 and 38400, with and without the 16550A FIFO.
// Prints bytes per second against the line's paced rate (ten bits a
// character) and the process's CPU use while it ran.
//
//   cmake --build <dir> --target uart_echo && <dir>/bench/uart_echo [kilobytes]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/clock/events.h"
#include "platform/machine/machine.h"
#include "platform/uart/ports.h"
#include "tests/uart/echo_driver.h"

namespace {

using Clock = std::chrono::steady_clock;

// The i / 256 term shifts the sequence by one each 256 bytes, so neighbouring blocks differ: byte
// 0 is 0 and byte 256 is 1. A block lost whole thus shows up as mismatches in the echo.
uint8_t Pattern(size_t i) { return static_cast<uint8_t>((i * 131 + i / 256) & 0xFF); }

// User and system time of the whole process, so the peer's writer and reader threads count along
// with the driver.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One simulated chip and the peer's descriptor at the other end of its line. Run closes far and
// stops uart when its measurement is done.
struct Line {
  std::unique_ptr<pc::uart::UartDevice> uart;
  int far = -1;
};

// A step of setting the line up that failed leaves nothing to measure.
void Need(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "uart_echo: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

// Binds port 0 so the kernel picks a free port, then reads it back with getsockname for the chip's
// setting. The listener has to be up before CreateUart is given that port.
Line Tcp(const std::string& options) {
  Line l;
  const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Need(lfd >= 0, "socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Need(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "bind 127.0.0.1");
  Need(listen(lfd, 1) == 0, "listen");
  socklen_t len = sizeof a;
  Need(getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) == 0, "getsockname");
  std::string error;
  l.uart = pc::uart::CreateUart(1, "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + options, error);
  if (!l.uart) std::fprintf(stderr, "%s\n", error.c_str()), std::exit(2);
  l.far = accept(lfd, nullptr, nullptr);
  Need(l.far >= 0, "accept");
  close(lfd);
  return l;
}

// CreateUart runs on its own thread, so this one can open the terminal as soon as its name is
// reported, without waiting for the call to return. The mutex guards name, which both threads
// touch.
Line Pty(const std::string& options) {
  Line l;
  std::mutex m;
  std::string name;
  std::thread maker([&] {
    std::string error;
    l.uart = pc::uart::CreateUart(1, "pty" + options, error, [&](const std::string& text) {
      std::lock_guard<std::mutex> g(m);
      // Keeps the text from its first slash on, which is the device path.
      name = text.substr(text.find('/'));
    });
    if (!l.uart) std::fprintf(stderr, "%s\n", error.c_str()), std::exit(2);
  });
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m);
      if (!name.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  l.far = open(name.c_str(), O_RDWR | O_NOCTTY);
  Need(l.far >= 0, "open the pseudo-terminal");
  termios t;
  tcgetattr(l.far, &t);
  // Raw mode stops the terminal from echoing, editing lines or translating bytes such as CR, any
  // of which would corrupt the pattern.
  cfmakeraw(&t);
  tcsetattr(l.far, TCSANOW, &t);
  // l.uart is written by the maker thread, so it may be read only after this join.
  maker.join();
  return l;
}

void Run(const char* scenario, Line line, uint32_t baud, bool fifo, size_t bytes) {
  uart_test::EchoDriver* driver =
      new uart_test::EchoDriver(line.uart->Setting().base, line.uart->Setting().irq, fifo);
  driver->Install();
  // The driver programs 115200; the rate under test is set over it.
  {
    pc::machine::CriticalSection cs;
    const uint16_t base = line.uart->Setting().base;
    // The divisor is 1 for 115200 and 3 for 38400; baud must be nonzero and divide 115200 evenly.
    const uint16_t divisor = static_cast<uint16_t>(115200 / baud);
    // 0x83 sets the divisor latch bit, turning base + 0 and base + 1 into the divisor's low and
    // high bytes; 0x03 restores them, leaving 8N1. The critical section keeps the handler from
    // touching those ports meanwhile.
    pc::machine::Out(base + 3, 0x83);
    pc::machine::Out(base + 0, divisor & 0xFF);
    pc::machine::Out(base + 1, divisor >> 8);
    pc::machine::Out(base + 3, 0x03);
  }
  std::string sent(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) sent[i] = static_cast<char>(Pattern(i));
  const double cpu0 = CpuSeconds();
  const auto start = Clock::now();
  std::thread writer([&] {
    for (size_t off = 0; off < bytes;) {
      const ssize_t w = write(line.far, sent.data() + off, std::min<size_t>(1024, bytes - off));
      if (w <= 0) return;
      off += static_cast<size_t>(w);
    }
  });
  std::string echoed;
  auto last = start;
  std::thread reader([&] {
    char buf[4096];
    while (echoed.size() < bytes) {
      pollfd p{line.far, POLLIN, 0};
      if (poll(&p, 1, 3000) <= 0) break;  // bytes lost never come
      const ssize_t n = read(line.far, buf, sizeof buf);
      if (n <= 0) break;
      echoed.append(buf, static_cast<size_t>(n));
      // Time is taken at the last byte received, so a final three-second poll timeout doesn't
      // lower the rate.
      last = Clock::now();
    }
  });
  while (driver->Echoed() < bytes && Clock::now() - start < std::chrono::seconds(120)) {
    if (driver->EchoOnce() == 0) pc::events::IdlePoll();
  }
  // Both joins come before echoed and last are read, as the reader changes them without a lock.
  writer.join();
  reader.join();
  const double seconds = std::chrono::duration<double>(last - start).count();
  const double cpu = CpuSeconds() - cpu0;
  driver->Remove();
  size_t lost = bytes > echoed.size() ? bytes - echoed.size() : 0;
  // Compares by position: a byte dropped midway shifts all that follow, so lost can far exceed the
  // bytes really missing.
  for (size_t i = 0; i < std::min(bytes, echoed.size()); ++i) lost += echoed[i] != sent[i];
  const double rate = echoed.size() / seconds;
  std::printf("%-26s %7u %8zu %8.2f %9.0f %7.1f%% %6zu %6llu %6.1f%%\n", scenario, baud, echoed.size(), seconds, rate,
              100.0 * rate / (baud / 10.0), lost, static_cast<unsigned long long>(driver->Overruns()),
              100.0 * cpu / seconds);
  std::fflush(stdout);
  close(line.far);
  line.uart->Stop();
  delete driver;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t kb = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 32;
  pc::clock::Init();
  pc::machine::Init();
  pc::events::MarkForeground();
  std::printf("%-26s %7s %8s %8s %9s %8s %6s %6s %7s\n", "line", "baud", "bytes", "seconds", "bytes/s", "of line",
              "lost", "overrun", "cpu");
  struct Scenario {
    const char* name;
    bool pty;
    uint32_t baud;
    bool fifo;
  } scenarios[] = {
      {"tcp, 16450-style (no FIFO)", false, 115200, false}, {"tcp, 16550A FIFO", false, 115200, true},
      {"pty, no FIFO", true, 115200, false},                {"pty, 16550A FIFO", true, 115200, true},
      {"tcp, no FIFO", false, 38400, false},
  };
  for (const Scenario& s : scenarios) {
    const std::string options = ",baud=" + std::to_string(s.baud);
    // The block shrinks with the baud rate to keep run times alike: 32 KB is 32768 bytes at 115200
    // and 10922 at 38400, each about 2.8 seconds at ten bits a character.
    Run(s.name, s.pty ? Pty(options) : Tcp(options), s.baud, s.fifo, kb * 1024 * s.baud / 115200);
  }
  pc::machine::Shutdown();
  return 0;
}
