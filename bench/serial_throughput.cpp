// Throughput of the serial library over a real line: the door's way of
// sending (queue with PutChar, drain when the buffer is full) and of
// receiving (CharReady and GetChar), on the simulated UART with a socket pair
// as the line, at 115200 with the line paced and with pacing off. A last
// figure is the library's own cost per byte with a UART that is never busy,
// so the unpaced figures can be judged against it.
//
// Run without arguments: each scenario runs in a fresh child process (the
// machine reads its VIREO_ settings once) and one table is printed.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/uart/uart.h"
#include "serial/buffers.h"
#include "serial/interrupt_service.h"
#include "serial/port.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kBaud = 115200;
constexpr double kLineBytesPerSecond = kBaud / 10.0;  // 8N1: ten bits a character
constexpr uint16_t kDoorBuffer = 1000;                // the door's buffer sizes

uint8_t PatternByte(size_t i) { return static_cast<uint8_t>((i * 7 + i / 251) & 0xFF); }

struct Figures {
  size_t bytes = 0;
  size_t lost = 0;  // missing or wrong bytes
  double seconds = 0;
};

void Print(const char* scenario, const Figures& f, bool paced) {
  const double rate = f.bytes / f.seconds;
  std::printf("%-22s %10zu %9.3f %12.0f", scenario, f.bytes, f.seconds, rate);
  if (paced) std::printf(" %8.1f%%", 100.0 * rate / kLineBytesPerSecond);
  else std::printf(" %9s", "-");
  std::printf(" %8zu\n", f.lost);
  std::fflush(stdout);
}

// The door's port: index 0 on the line the environment names.
PortRecord* PowerOnAndOpen(int lineFd, bool paced) {
  std::string setting = "fd:" + std::to_string(lineFd) + ",baud=115200";
  if (!paced) setting += ",pace=off";
  setenv("VIREO_COM1", setting.c_str(), 1);
  pc::clock::Init();
  pc::machine::Init();
  if (const std::string e = pc::uart::Init(); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    std::exit(1);
  }
  InitPortLayer();
  InstallUartDriver();
  InitTickTimer();
  PortRecord* p = nullptr;
  PortOperations.OpenPort(p, 0, kDoorBuffer, kDoorBuffer);
  if (AsyncError != 0 || p == nullptr) {
    std::fprintf(stderr, "OpenPort failed: %u\n", AsyncError);
    std::exit(2);
  }
  SetLineParams(p, kBaud, 0, 8, 1);
  ClearPortOptions(p, 0x30);
  SetDTR(p, true);
  SetRTS(p, true);
  return p;
}

// Sending as the door's SendRaw does: when the buffer is full, drain it for
// up to 100 ticks, then queue the byte.
Figures Send(bool paced, size_t count) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(2);
  PortRecord* p = PowerOnAndOpen(sv[1], paced);

  Figures f;
  std::atomic<size_t> received{0};
  std::atomic<size_t> wrong{0};
  std::thread reader([&] {
    std::vector<uint8_t> buf(65536);
    size_t at = 0;
    while (at < count) {
      // Bytes lost on the way never arrive: a second of silence ends it.
      struct pollfd pfd = {sv[0], POLLIN, 0};
      if (poll(&pfd, 1, 1000) <= 0) break;
      const ssize_t n = read(sv[0], buf.data(), buf.size());
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i, ++at)
        if (buf[i] != PatternByte(at)) wrong.fetch_add(1);
      received.store(at);
    }
  });

  const auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    if (OutputFree(p) == 0) DrainOutput(p, 100);
    PutChar(p, PatternByte(i));
  }
  reader.join();
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.bytes = received.load();
  f.lost = (count - f.bytes) + wrong.load();
  ClosePort(p);
  return f;
}

// Receiving as the door's GetKey does: poll CharReady, take with GetChar.
// The door has no flow control, so a caller faster than the door overruns
// its input buffer by design; without pacing the caller therefore sends in
// blocks smaller than the buffer and waits for the door's acknowledgement
// (one byte) after each, as a transfer protocol would.
Figures Receive(bool paced, size_t count) {
  constexpr size_t kBlock = 500;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(2);
  PortRecord* p = PowerOnAndOpen(sv[1], paced);

  std::thread writer([&] {
    std::vector<uint8_t> all(count);
    for (size_t i = 0; i < count; ++i) all[i] = PatternByte(i);
    const size_t block = paced ? count : kBlock;
    size_t at = 0;
    while (at < count) {
      const size_t end = std::min(count, at + block);
      while (at < end) {
        const ssize_t n = send(sv[0], all.data() + at, end - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
      }
      if (!paced && at < count) {
        struct pollfd pfd = {sv[0], POLLIN, 0};
        char ack;
        if (poll(&pfd, 1, 1000) <= 0 || read(sv[0], &ack, 1) != 1) return;
      }
    }
  });

  Figures f;
  size_t at = 0;
  size_t errors = 0;
  const auto start = Clock::now();
  auto lastByte = start;
  // Ends when every byte arrived, or when nothing came for a second (bytes
  // lost on the way never arrive).
  while (at < count && Clock::now() - lastByte < std::chrono::seconds(1)) {
    if (!CharReady(p)) {
      TickCount();  // an idle poll, as GetKey's clock check is
      continue;
    }
    uint8_t ch;
    GetChar(p, ch);
    if (AsyncError != 0) ++errors;
    if (ch != PatternByte(at)) ++errors;
    ++at;
    lastByte = Clock::now();
    if (!paced && at % kBlock == 0) PutChar(p, 'k');
  }
  f.seconds = std::chrono::duration<double>(lastByte - start).count();
  f.bytes = at;
  f.lost = (count - at) + errors;
  shutdown(sv[0], SHUT_RDWR);  // a writer the line stopped taking from gives up
  writer.join();
  ClosePort(p);
  return f;
}

// A UART that takes every byte at once and is serviced by the caller: what
// is left is the library's own work per byte, both the foreground's and the
// handler's half.
class InstantUart : public pc::machine::IoDevice {
 public:
  uint8_t ReadPort(uint16_t port) override {
    switch (port & 7) {
      case 1: return ier_;
      case 2:
        if ((ier_ & 0x02) && thre_) {
          thre_ = false;
          return 0x02;
        }
        return 0x01;
      case 3: return lcr_;
      case 4: return mcr_;
      case 5: return 0x60;
      case 7: return scr_;
      default: return 0;
    }
  }
  void WritePort(uint16_t port, uint8_t value) override {
    switch (port & 7) {
      case 0:
        if (!(lcr_ & 0x80)) {
          ++sent;
          thre_ = true;
        }
        break;
      case 1:
        if (!(lcr_ & 0x80)) {
          if ((value & 0x02) && !(ier_ & 0x02)) thre_ = true;
          ier_ = value & 0x0F;
        }
        break;
      case 3: lcr_ = value; break;
      case 4: mcr_ = value & 0x1F; break;
      case 7: scr_ = value; break;
    }
  }
  size_t sent = 0;

 private:
  uint8_t ier_ = 0, lcr_ = 3, mcr_ = 0, scr_ = 0;
  bool thre_ = false;
};

Figures LibraryCost(size_t count) {
  pc::clock::Init();
  pc::machine::Init();
  InstantUart uart;
  pc::machine::AttachDevice(0x3F8, 8, &uart);
  InitPortLayer();
  InstallUartDriver();
  PortRecord* p = nullptr;
  OpenPort(p, 0, kDoorBuffer, kDoorBuffer);
  if (AsyncError != 0) std::exit(2);
  // The device never raises its IRQ; the loop plays the interrupt.
  const auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    if (OutputFree(p) == 0) {
      pc::machine::CriticalSection cs;
      while (p->OutCount != 0) ServiceInterrupt(p);
    }
    PutChar(p, PatternByte(i));
  }
  {
    pc::machine::CriticalSection cs;
    while (p->OutCount != 0) ServiceInterrupt(p);
  }
  Figures f;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.bytes = uart.sent;
  f.lost = count - uart.sent;
  ClosePort(p);
  pc::machine::DetachDevice(&uart);
  return f;
}

// A door waiting for a key on an open port: each poll tests carrier and
// input and reads the clock, as GetKey does. The figure is the CPU time of
// the whole process (machine threads included) per second of waiting.
int IdlePoll(double seconds) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(2);
  PortRecord* p = PowerOnAndOpen(sv[1], true);
  timespec cpu0, cpu1;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
  const auto start = Clock::now();
  size_t polls = 0;
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    if (!CarrierDetect(p)) break;
    if (CharReady(p)) {
      uint8_t ch;
      GetChar(p, ch);
    }
    TickCount();
    ++polls;
  }
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
  std::printf("%-22s %10zu %9.3f %11.2f%% of a core\n", "waiting for a key", polls, wall, 100.0 * cpu / wall);
  std::fflush(stdout);
  ClosePort(p);
  return 0;
}

int RunScenario(const std::string& name) {
  if (name == "idle") return IdlePoll(3.0);
  const size_t pacedBytes = static_cast<size_t>(kLineBytesPerSecond * 2);  // two seconds
  const size_t unpacedBytes = 256u << 10;
  if (name == "send-paced") Print("send 115200 paced", Send(true, pacedBytes), true);
  else if (name == "receive-paced") Print("receive 115200 paced", Receive(true, pacedBytes), true);
  else if (name == "send-unpaced") Print("send pace=off", Send(false, unpacedBytes), false);
  else if (name == "receive-unpaced") Print("receive pace=off, acked", Receive(false, unpacedBytes), false);
  else if (name == "library") Print("library alone (send)", LibraryCost(16u << 20), false);
  else return 2;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return RunScenario(argv[1]);
  std::printf("%-22s %10s %9s %12s %9s %8s\n", "scenario", "bytes", "seconds", "bytes/s", "of line", "lost");
  std::fflush(stdout);  // before the children write their rows
  int failed = 0;
  for (const char* scenario : {"send-paced", "receive-paced", "send-unpaced", "receive-unpaced", "library", "idle"}) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/proc/self/exe", argv[0], scenario, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("%-22s failed (status %d)\n", scenario, status);
      std::fflush(stdout);
      failed = 1;
    }
  }
  return failed;
}
