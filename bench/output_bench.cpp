// The door's output and poll costs, in one process that powers the machine
// on as a door does: COM1 a paced telnet line, COM2 the same with pacing
// off, each a socket pair whose far end a reader thread drains as a caller
// would, counting the data bytes that arrive.
//
//   WriteColour paced at 115200 and 38400: bytes a second at the caller
//     against the line's rate, measured with the output buffer full from
//     start to end, and the CPU the whole process spends on it;
//   WriteColour with pacing off: bytes a second at the caller, beside
//     SendRaw of bytes without colour codes (the line's own cost) and
//     WriteColour to the local screen only;
//   an empty key poll (GetKey with nothing waiting), a Notify() that wakes
//     nobody, and the platform's empty key test.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/whole/lines.h"
#include "doorkit/door_session.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "platform/bios/bios.h"
#include "platform/clock/clock.h"
#include "platform/clock/events.h"
#include "platform/console/console.h"
#include "platform/machine/machine.h"
#include "platform/screen/screen.h"
#include "platform/uart/uart.h"
#include "serial/port.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"
#include "video/video.h"

namespace {

// A line of a typical ANSI screen: colour changes, text, a line end.
const char* const kLine =
    "@X1FVireo BBS@X07 - @X0Emessage bases@X07, @X0Bfiles@X07 and @X0Adoors@X07 for every caller\r\n";

using Clock = std::chrono::steady_clock;

// The caller's end of one line.
struct Caller {
  int fd = -1;
  std::atomic<uint64_t> bytes{0};
  std::atomic<double> cpu{0};  // this reader's own CPU seconds
  std::thread thread;

  void Start() {
    thread = std::thread([this] {
      bench::TelnetFilter filter;
      std::string data;
      char buf[65536];
      for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return;
        data.clear();
        filter.Feed(buf, static_cast<size_t>(n), data);
        bytes.fetch_add(data.size(), std::memory_order_relaxed);
        struct rusage ru;
        getrusage(RUSAGE_THREAD, &ru);
        cpu.store(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + 1e-6 * (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec),
                  std::memory_order_relaxed);
      }
    });
    thread.detach();
  }
};

Caller gPaced, gUnpaced;
PortRecord* gPacedPort = nullptr;
PortRecord* gUnpacedPort = nullptr;

double ProcessCpu() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + 1e-6 * (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// Makes the socket pair of COMn: the door's end goes into the setting.
void MakeLine(int com, Caller& c, const char* options) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::exit(2);
  c.fd = sv[0];
  const std::string setting = "fd:" + std::to_string(sv[1]) + ",telnet=on" + options;
  setenv(("VIREO_COM" + std::to_string(com)).c_str(), setting.c_str(), 1);
}

PortRecord* Open(uint8_t index) {
  PortRecord* p = nullptr;
  PortOperations.OpenPort(p, index, 1000, 1000);
  if (AsyncError != 0 || p == nullptr) {
    std::fprintf(stderr, "output_bench: opening COM%d failed with %u\n", index + 1, AsyncError);
    std::exit(2);
  }
  ClearPortOptions(p, 0x30);
  SetDTR(p, true);
  SetRTS(p, true);
  return p;
}

// The machine and the door's session as the door has them, headless and
// silent, with the lines the environment names.
void PowerOnMachine() {
  setenv("VIREO_CONSOLE", "none", 1);
  setenv("VIREO_AUDIO", "none", 1);
  pc::events::MarkForeground();  // the door's polls idle as they do in the program
  pc::clock::Init();
  pc::machine::Init();
  pc::screen::Init();
  pc::bios::Init();
  pc::console::Init();
  if (const std::string e = pc::uart::Init(); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    std::exit(1);
  }
  VideoInit();
  InitPortLayer();
  InstallUartDriver();
  InitTickTimer();
  ResetDoorKit();
  DoorSession.NodeNumber = 1;
  DoorSession.GraphicsMode = "ANS";
  SetRecordInt32(DoorSession.DoorInfo.Bytes, kDiTimeAllowance, 3600);
  DoorSession.SessionStartTicks = DoorSession.LastKeyTicks = DoorSession.LastStatusTicks = TickCount();
}

void PowerOn() {
  MakeLine(1, gPaced, "");
  MakeLine(2, gUnpaced, ",pace=off");
  PowerOnMachine();
  gPacedPort = Open(0);
  gUnpacedPort = Open(1);
  gPaced.Start();
  gUnpaced.Start();
}

void UseLine(PortRecord* p) {
  DoorSession.DoorPort = p;
  SetDoorFlag(kDiLocalFlag, p == nullptr);
}

// Until the caller has everything that was queued.
void WaitDrained(PortRecord* p, Caller& c) {
  DrainOutput(p, 200);
  uint64_t last = c.bytes.load();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t now = c.bytes.load();
    if (now == last) return;
    last = now;
  }
}

void WriteColourPaced(benchmark::State& state) {
  const auto baud = static_cast<int32_t>(state.range(0));
  UseLine(gPacedPort);
  SetLineParams(gPacedPort, baud, 0, 8, 1);
  WaitDrained(gPacedPort, gPaced);
  const Text line(kLine);
  // A full buffer from the first measured moment to the last: the caller's
  // count then moves at exactly the rate the line sends.
  while (OutputFree(gPacedPort) > 100) WriteColour(line);
  const uint64_t b0 = gPaced.bytes.load();
  const double cpu0 = ProcessCpu(), reader0 = gPaced.cpu.load();
  const auto t0 = Clock::now();
  for (auto _ : state) WriteColour(line);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double sent = static_cast<double>(gPaced.bytes.load() - b0);
  const double cpu = ProcessCpu() - cpu0 - (gPaced.cpu.load() - reader0);
  state.counters["line_Bps"] = sent / wall;
  state.counters["line_share"] = sent / wall / (baud / 10.0);
  state.counters["cpu_share"] = cpu / wall;
  WaitDrained(gPacedPort, gPaced);
}

void Unpaced(benchmark::State& state, const Text& text, void (*write)(const Text&), bool toLine) {
  UseLine(toLine ? gUnpacedPort : nullptr);
  if (toLine) WaitDrained(gUnpacedPort, gUnpaced);
  const uint64_t b0 = gUnpaced.bytes.load();
  const auto t0 = Clock::now();
  uint64_t written = 0;
  for (auto _ : state) {
    write(text);
    written += text.size();
  }
  if (toLine) {
    DrainOutput(gUnpacedPort, 200);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["caller_Bps"] = static_cast<double>(gUnpaced.bytes.load() - b0) / wall;
  }
  state.SetBytesProcessed(static_cast<int64_t>(written));
}

void WriteColourUnpaced(benchmark::State& state) { Unpaced(state, Text(kLine), &WriteColour, true); }

// The same bytes reach the caller as WriteColour sends them, without the
// colour codes to decode and the local screen to draw: the line's own cost.
void SendRawUnpaced(benchmark::State& state) {
  static Text same;
  if (same.empty()) {
    // As many bytes as WriteColour sends for the line.
    UseLine(gUnpacedPort);
    WaitDrained(gUnpacedPort, gUnpaced);
    const uint64_t b0 = gUnpaced.bytes.load();
    WriteColour(Text(kLine));
    WaitDrained(gUnpacedPort, gUnpaced);
    const auto n = static_cast<size_t>(gUnpaced.bytes.load() - b0);
    same = std::string_view(std::string(n > 2 ? n - 2 : 1, 'x') + "\r\n");
  }
  Unpaced(state, same, &SendRaw, true);
}

void WriteColourLocal(benchmark::State& state) { Unpaced(state, Text(kLine), &WriteColour, false); }

double ThreadCpu() {
  struct rusage ru;
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + 1e-6 * (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// Printable, so the telnet line passes every byte as it is.
uint8_t BurstByte(size_t i) { return static_cast<uint8_t>('!' + (i * 7 + i / 89) % 90); }

// A caller pastes 64 KB at once at 115200: the door takes every byte with
// GetKey as it comes in, one character time apart.
void ReceiveBurst(benchmark::State& state) {
  constexpr size_t kBurst = 64 * 1024;
  UseLine(gPacedPort);
  SetLineParams(gPacedPort, 115200, 0, 8, 1);
  WaitDrained(gPacedPort, gPaced);
  std::string burst(kBurst, '\0');
  for (size_t i = 0; i < kBurst; ++i) burst[i] = static_cast<char>(BurstByte(i));
  for (auto _ : state) {
    std::atomic<double> writerCpu{0};
    const double cpu0 = ProcessCpu(), reader0 = gPaced.cpu.load();
    const auto t0 = Clock::now();
    std::thread writer([&] {
      const double c0 = ThreadCpu();
      for (size_t at = 0; at < kBurst;) {
        const ssize_t n = write(gPaced.fd, burst.data() + at, kBurst - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      writerCpu = ThreadCpu() - c0;
    });
    size_t taken = 0, wrong = 0;
    auto last = Clock::now();
    while (taken < kBurst && Clock::now() - last < std::chrono::seconds(2)) {
      const uint8_t key = GetKey();
      if (key == 0) continue;
      if (key != BurstByte(taken)) ++wrong;
      ++taken;
      last = Clock::now();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    writer.join();
    const double cpu = ProcessCpu() - cpu0 - (gPaced.cpu.load() - reader0) - writerCpu.load();
    state.counters["taken"] = static_cast<double>(taken);
    state.counters["lost"] = static_cast<double>(kBurst - taken + wrong);
    state.counters["cpu_share"] = cpu / wall;
    state.counters["line_share"] = taken / wall / 11520.0;
  }
}

// The idle wait is off here: these are the costs of one poll, not of a wait.
void EmptyKeyPoll(benchmark::State& state) {
  UseLine(state.range(0) ? gUnpacedPort : nullptr);
  pc::events::SetIdleWaitEnabled(false);
  for (auto _ : state) benchmark::DoNotOptimize(GetKey());
  pc::events::SetIdleWaitEnabled(true);
}

void PlatformKeyTest(benchmark::State& state) {
  pc::events::SetIdleWaitEnabled(false);
  for (auto _ : state) benchmark::DoNotOptimize(pc::console::KeyPressed());
  pc::events::SetIdleWaitEnabled(true);
}

void NotifyNobody(benchmark::State& state) {
  for (auto _ : state) pc::events::Notify();
}

}  // namespace

// About three seconds of line each: 11520 and 3840 bytes a second, about
// 130 bytes a line.
BENCHMARK(WriteColourPaced)->Arg(115200)->Iterations(260)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WriteColourPaced)->Arg(38400)->Iterations(90)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WriteColourUnpaced)->UseRealTime()->MinTime(0.5);
BENCHMARK(SendRawUnpaced)->UseRealTime()->MinTime(0.5);
BENCHMARK(WriteColourLocal)->MinTime(0.5);
BENCHMARK(ReceiveBurst)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EmptyKeyPoll)->ArgName("remote")->Arg(0)->Arg(1);
BENCHMARK(PlatformKeyTest);
BENCHMARK(NotifyNobody);

namespace {

// Keeps every run's figures for the table, and shows the usual console
// report on stderr while --rows prints the table's lines on stdout.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      std::string key = r.run_name.function_name;
      if (!r.run_name.args.empty()) key += "/" + r.run_name.args;
      runs_[key] = r;
    }
  }
  const Run* Find(const std::string& key) const {
    auto it = runs_.find(key);
    return it == runs_.end() || it->second.error_occurred ? nullptr : &it->second;
  }
  double Counter(const std::string& key, const std::string& name) const {
    const Run* r = Find(key);
    if (!r) return -1;
    auto it = r->counters.find(name);
    return it == r->counters.end() ? -1 : it->second.value;
  }
  double Nanoseconds(const std::string& key) const {
    const Run* r = Find(key);
    if (!r) return -1;
    return r->GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r->time_unit);
  }

 private:
  std::map<std::string, Run> runs_;
};

std::string Fmt(const char* f, double v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

void Row(const std::string& figure, const std::string& measured, const std::string& reference,
         const std::string& target, const char* verdict) {
  std::printf("ROW\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), measured.c_str(), reference.c_str(), target.c_str(),
              verdict);
}

std::string Rate(double bytesPerSecond) {
  if (bytesPerSecond < 0) return "failed";
  if (bytesPerSecond >= 1e6) return Fmt("%.2f MB/s", bytesPerSecond / 1e6);
  if (bytesPerSecond >= 1e4) return Fmt("%.1f kB/s", bytesPerSecond / 1e3);
  return Fmt("%.0f B/s", bytesPerSecond);
}

void PrintPacedRows(const Collector& c, const std::string& where) {
  for (int baud : {115200, 38400}) {
    const std::string key = "WriteColourPaced/" + std::to_string(baud);
    const double share = c.Counter(key, "line_share");
    Row("WriteColour at " + std::to_string(baud) + " paced" + where + ": bytes at the caller",
        share < 0 ? "failed" : Rate(c.Counter(key, "line_Bps")) + Fmt(" = %.1f %% of the line", 100 * share),
        "line " + Rate(baud / 10.0), ">= 99 %", share >= 0.99 ? "met" : "MISSED");
    const double cpu = c.Counter(key, "cpu_share");
    const double limit = baud == 115200 ? 0.03 : 0.015;
    Row("  CPU of the door while it sends at " + std::to_string(baud) + where, Fmt("%.1f %% of a core", 100 * cpu), "-",
        Fmt("<= %.1f %%", 100 * limit), cpu >= 0 && cpu <= limit ? "met" : "MISSED");
  }
}

void PrintRows(const Collector& c) {
  PrintPacedRows(c, "");
  const double unpaced = c.Counter("WriteColourUnpaced", "caller_Bps");
  Row("WriteColour, pace off: bytes at the caller", Rate(unpaced),
      Rate(c.Counter("SendRawUnpaced", "caller_Bps")) + " SendRaw", ">= 2 MB/s", unpaced >= 2e6 ? "met" : "MISSED");
  Row("WriteColour to the local screen only", Rate(c.Counter("WriteColourLocal", "bytes_per_second")), "-", "-", "-");
  const double lost = c.Counter("ReceiveBurst", "lost");
  Row("a caller sending 64 KB at once at 115200: bytes taken",
      Fmt("%.0f", c.Counter("ReceiveBurst", "taken")) + Fmt(", %.0f lost", lost) +
          Fmt(", %.1f %% of the line", 100 * c.Counter("ReceiveBurst", "line_share")),
      "65536 sent", "none lost", lost == 0 ? "met" : "MISSED");
  const double burstCpu = c.Counter("ReceiveBurst", "cpu_share");
  Row("  CPU of the door while it takes them", Fmt("%.1f %% of a core", 100 * burstCpu), "-", "<= 3 %",
      burstCpu >= 0 && burstCpu <= 0.03 ? "met" : "MISSED");
  Row("one empty key poll (GetKey), local / remote",
      Fmt("%.0f", c.Nanoseconds("EmptyKeyPoll/remote:0")) + Fmt(" / %.0f ns", c.Nanoseconds("EmptyKeyPoll/remote:1")),
      Fmt("%.1f ns key test", c.Nanoseconds("PlatformKeyTest")) +
          Fmt(", %.1f ns Notify()", c.Nanoseconds("NotifyNobody")),
      "-", "-");
}

}  // namespace

namespace {

// One door of the fleet: its machine with COM1 on the descriptor it was
// given, WriteColour paced at 38400 until it is stopped.
[[noreturn]] void FleetMember(int fd) {
  setenv("VIREO_COM1", ("fd:" + std::to_string(fd) + ",telnet=on").c_str(), 1);
  PowerOnMachine();
  UseLine(Open(0));
  SetLineParams(DoorSession.DoorPort, 38400, 0, 8, 1);
  const Text line(kLine);
  for (;;) WriteColour(line);
}

uint64_t ProcessTicks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  uint64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return utime + stime;
}

// N doors at once, each sending paced at 38400 to its own caller, whom this
// process drains: their total CPU, and the slowest caller's share of the line.
int Fleet(int n, const char* self) {
  struct Member {
    pid_t pid = -1;
    int fd = -1;
    bench::TelnetFilter filter;
    uint64_t bytes = 0;
  };
  std::vector<Member> fleet(static_cast<size_t>(n));
  for (Member& m : fleet) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 2;
    m.fd = sv[0];
    m.pid = fork();
    if (m.pid == 0) {
      close(sv[0]);
      execl(self, self, "--fleet-member", std::to_string(sv[1]).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(sv[1]);
  }
  auto drain = [&](double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<pollfd> fds;
    fds.reserve(fleet.size());
    for (Member& m : fleet) fds.push_back({m.fd, POLLIN, 0});
    std::string data;
    char buf[65536];
    while (Clock::now() < end) {
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        const ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got <= 0) continue;
        data.clear();
        fleet[i].filter.Feed(buf, static_cast<size_t>(got), data);
        fleet[i].bytes += data.size();
      }
    }
  };
  drain(2.0);  // every door up and its line full
  std::vector<uint64_t> bytes0, ticks0;
  for (Member& m : fleet) bytes0.push_back(m.bytes), ticks0.push_back(ProcessTicks(m.pid));
  const auto t0 = Clock::now();
  drain(3.0);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  uint64_t ticks = 0;
  double slowest = 1e9;
  for (size_t i = 0; i < fleet.size(); ++i) {
    ticks += ProcessTicks(fleet[i].pid) - ticks0[i];
    slowest = std::min(slowest, (fleet[i].bytes - bytes0[i]) / wall / 3840.0);
  }
  for (Member& m : fleet) kill(m.pid, SIGKILL);
  for (Member& m : fleet) waitpid(m.pid, nullptr, 0);
  const double cpu = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
  Row(std::to_string(n) + " doors sending at 38400 at once: total CPU",
      Fmt("%.1f %% of a core", 100 * cpu) + Fmt(", slowest caller %.1f %% of the line", 100 * slowest), "-", "< 100 %",
      cpu < 1.0 && slowest >= 0.99 ? "met" : "MISSED");
  std::fflush(stdout);
  return 0;
}

// For bench/profile-hot-path: a fixed number of lines, written with pacing
// off to the caller and then to the local screen only, each in a function
// of its own so that an instruction count can be taken per half. Prints the
// bytes the caller received and the lines written.
__attribute__((noinline)) void HotPathToLine(const Text& line, int lines) {
  UseLine(gUnpacedPort);
  for (int i = 0; i < lines; ++i) WriteColour(line);
}

__attribute__((noinline)) void HotPathLocal(const Text& line, int lines) {
  UseLine(nullptr);
  for (int i = 0; i < lines; ++i) WriteColour(line);
}

int Profile(int lines) {
  PowerOn();
  const Text line(kLine);
  UseLine(gUnpacedPort);
  WaitDrained(gUnpacedPort, gUnpaced);
  const uint64_t b0 = gUnpaced.bytes.load();
  HotPathToLine(line, lines);
  WaitDrained(gUnpacedPort, gUnpaced);
  const uint64_t atCaller = gUnpaced.bytes.load() - b0;
  HotPathLocal(line, lines);
  std::printf("lines %d\ncaller_bytes %llu\n", lines, static_cast<unsigned long long>(atCaller));
  std::fflush(stdout);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--fleet-member") == 0) FleetMember(std::atoi(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "--fleet") == 0) return Fleet(std::atoi(argv[2]), "/proc/self/exe");
  if (argc == 3 && std::strcmp(argv[1], "--profile") == 0) return Profile(std::atoi(argv[2]));
  bool rows = false, sharedCore = false;
  for (int i = 1; i < argc; ++i) {
    bool* flag = std::strcmp(argv[i], "--rows") == 0          ? &rows
                 : std::strcmp(argv[i], "--shared-core") == 0 ? &sharedCore
                                                              : nullptr;
    if (!flag) continue;
    *flag = true;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    --i;
  }
  std::string filter = "--benchmark_filter=WriteColourPaced";
  std::vector<char*> args(argv, argv + argc);
  if (sharedCore) args.push_back(filter.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  PowerOn();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector collector;
  if (rows) collector.SetOutputStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  if (rows && sharedCore) PrintPacedRows(collector, ", sharing one core with a busy process");
  else if (rows) PrintRows(collector);
  std::fflush(stdout);
  // The machine's threads are not wound down: the process simply ends.
  _exit(0);
}
