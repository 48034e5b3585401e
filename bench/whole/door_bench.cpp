// Whole-program benchmarks of the door: what a door costs while it waits
// (at the menu, at the password prompt, in a chat, in the paging countdown,
// with a caller on a telnet line and in a local session, and for the bytes
// after a caller's ESC), how often a waiting door wakes, how fast a
// caller's keystroke comes back as its echo, how long the door takes to
// show the caller its first byte, what 64 and 1024 doors waiting at once
// cost the machine, and 256 doors drawing their menus at once. Every figure
// is measured beside a reference in the same run: the same door with the
// idle wait off (VIREO_IDLE=spin), the floor (a process blocked in poll with
// no timeout), one door alone, or the start of `true`.
//
// Prints one line per figure for bench/run:
//   ROW <tab> figure <tab> measured <tab> reference <tab> target <tab> verdict
//
//   door_bench [--build DIR] [--seconds S] [--many N] [--keys N] [--draw N]
//              [idle] [wakes] [echo] [startup] [fleet] [many] [draw]
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/whole/lines.h"
#include "bench/whole/processes.h"
#include "platform/posix/short_slice.h"

namespace bench {
namespace {

// The menu is drawn when the door has sent something and then nothing more
// for this long: it waits in its choice loop.
constexpr double kMenuQuiet = 0.3;
constexpr const char* kF1 = "\x1bOP";
constexpr double kReachLimit = 10.0;  // seconds to reach a state
constexpr double kSettle = 0.5;       // after reaching it, before measuring

double gSeconds = 3.0;
// Keys of each keystroke-to-echo figure.
int gEchoKeys = 600;
// Wake-ups are counted over longer: a door without its bar wakes less than
// once in ten seconds.
constexpr double kWakeSeconds = 10.0;
constexpr double kLineBytesPerSecond = 3840;  // 38400 baud, ten bits a character

std::string Fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

void Row(const std::string& figure, const std::string& measured, const std::string& reference,
         const std::string& target, const char* verdict) {
  std::printf("ROW\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), measured.c_str(), reference.c_str(), target.c_str(),
              verdict);
  std::fflush(stdout);
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

void Send(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

void SendKeys(int ptyMaster, const std::string& keys) {
  ssize_t n = write(ptyMaster, keys.data(), keys.size());
  (void)n;
}

void SleepSeconds(double s) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
  while (nanosleep(&ts, &ts) != 0) {
  }
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(std::llround(p * static_cast<double>(v.size() - 1))));
  return v[i];
}

// ---- a door driven to one of its waits -----------------------------------------

enum class Wait { kMenu, kPassword, kChat, kCountdown };
const char* WaitName(Wait w) {
  switch (w) {
    case Wait::kMenu: return "menu";
    case Wait::kPassword: return "password prompt";
    case Wait::kChat: return "chat";
    case Wait::kCountdown: return "paging countdown";
  }
  return "";
}

struct Running {
  Door door;
  CallerLine line;  // remote only
  bool remote = false;
  std::string error;
};

// Starts a door on node dir; remote doors get a telnet caller on loopback.
Running Launch(const Programs& p, const std::string& dir, int node, bool remote, bool sysopPty, Hub& hub, bool spin) {
  Running r;
  r.remote = remote;
  DoorOptions s;
  s.program = p.Door("pager1");
  s.nodeDir = dir;
  s.node = node;
  s.sysopPty = sysopPty;
  if (spin) s.env.push_back("VIREO_IDLE=spin");
  if (remote) {
    r.line = MakeLoopbackLine();
    hub.Add(r.line.caller, true);
    s.line = "fd:3,telnet=on";
    s.callerFd = r.line.door;
  }
  r.door = StartDoor(s);
  if (r.line.door >= 0) {
    close(r.line.door);
    r.line.door = -1;
  }
  if (r.door.ptyMaster >= 0) hub.Add(r.door.ptyMaster, false);
  return r;
}

void Finish(Running& r, Hub& hub) {
  if (r.line.caller >= 0) hub.Remove(r.line.caller);
  if (r.door.ptyMaster >= 0) hub.Remove(r.door.ptyMaster);
  StopDoor(r.door);
  CloseLine(r.line);
}

// Where what the door shows arrives: the caller's line, or (local) the
// sysop's terminal.
int Screen(const Running& r) { return r.remote ? r.line.caller : r.door.ptyMaster; }

bool ReachMenu(Running& r, Hub& hub) {
  return hub.WaitFor(Screen(r), "", 0, kReachLimit) && hub.WaitQuiet(Screen(r), kMenuQuiet, kReachLimit);
}

bool Reach(Running& r, Hub& hub, Wait w) {
  if (!ReachMenu(r, hub)) {
    if (!r.door.process->Running()) {
      r.door.pid = -1;
      return r.error = "the door ended at once (exit status " + std::to_string(r.door.process->Status()) + ")", false;
    }
    return r.error = "menu never came", false;
  }
  const int screen = Screen(r);
  const auto type = [&](const std::string& keys) {
    if (r.remote) Send(r.line.caller, keys);
    else SendKeys(r.door.ptyMaster, keys);
  };
  uint64_t from = hub.Count(screen);
  switch (w) {
    case Wait::kMenu: return true;
    case Wait::kPassword:
      type("1");
      if (!hub.WaitFor(screen, "Password", from, kReachLimit)) return r.error = "no password prompt", false;
      return true;
    case Wait::kChat:
      SendKeys(r.door.ptyMaster, kF1);
      if (!hub.WaitFor(screen, "help you", from, kReachLimit)) return r.error = "no chat", false;
      return true;
    case Wait::kCountdown:
      // The node's C flag spares the password.
      type("1");
      if (!hub.WaitFor(screen, "Reason", from, kReachLimit)) return r.error = "no reason prompt", false;
      from = hub.Count(screen);
      type("x\r");
      if (!hub.WaitFor(screen, "Reamaining", from, kReachLimit)) return r.error = "no countdown", false;
      return true;
  }
  return false;
}

// ---- CPU of a door waiting -------------------------------------------------------

struct IdleCase {
  Wait wait;
  bool remote;
  double blocking = -1, spinning = -1;
};

// Runs one door per case at once, all with the same idle setting, and
// measures each one's CPU over the same stretch of wall time.
void MeasureIdle(const Programs& p, Scratch& scratch, std::vector<IdleCase>& cases, bool spin) {
  Hub hub;
  std::vector<Running> doors;
  for (size_t i = 0; i < cases.size(); ++i) {
    const IdleCase& c = cases[i];
    std::vector<std::string> fields = {"--local", c.remote ? "0" : "1"};
    if (c.wait == Wait::kCountdown) fields.insert(fields.end(), {"--c-flag", "1"});
    const std::string dir = scratch.MakeNode(p, std::string(spin ? "spin-" : "idle-") + std::to_string(i), 1, fields);
    doors.push_back(Launch(p, dir, 1, c.remote, true, hub, spin));
  }
  std::vector<bool> ok(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) ok[i] = Reach(doors[i], hub, cases[i].wait);
  SleepSeconds(kSettle);
  std::vector<double> before(cases.size());
  const double t0 = Now();
  for (size_t i = 0; i < cases.size(); ++i) before[i] = CpuSeconds(doors[i].door.pid);
  SleepSeconds(gSeconds);
  const double t1 = Now();
  for (size_t i = 0; i < cases.size(); ++i) {
    const double share = (CpuSeconds(doors[i].door.pid) - before[i]) / (t1 - t0);
    if (!ok[i]) {
      std::fprintf(stderr, "door_bench: %s %s: %s\n", WaitName(cases[i].wait), cases[i].remote ? "remote" : "local",
                   doors[i].error.c_str());
      continue;
    }
    (spin ? cases[i].spinning : cases[i].blocking) = share;
  }
  for (Running& r : doors) Finish(r, hub);
}

// The wait for the two bytes after a caller's ESC lasts at most 19 ticks a
// byte: measured over most of the first one.
void EscapeFigure(const Programs& p, Scratch& scratch) {
  Hub hub;
  Running doors[2];
  for (int spin = 0; spin < 2; ++spin) {
    const std::string dir = scratch.MakeNode(p, spin ? "escape-spin" : "escape", 1, {"--local", "0"});
    doors[spin] = Launch(p, dir, 1, true, true, hub, spin == 1);
  }
  bool ok = true;
  for (Running& r : doors) ok = Reach(r, hub, Wait::kPassword) && ok;
  SleepSeconds(kSettle);
  for (Running& r : doors) Send(r.line.caller, "\x1b");
  SleepSeconds(0.05);
  double before[2], share[2];
  const double t0 = Now();
  for (int i = 0; i < 2; ++i) before[i] = CpuSeconds(doors[i].door.pid);
  SleepSeconds(0.8);
  const double t1 = Now();
  for (int i = 0; i < 2; ++i) share[i] = (CpuSeconds(doors[i].door.pid) - before[i]) / (t1 - t0);
  for (Running& r : doors) Finish(r, hub);
  const std::string figure = "CPU of a door waiting: the bytes after a caller's ESC";
  if (!ok) {
    Row(figure, "failed", "-", "< 0.5 %", "MISSED");
    return;
  }
  Row(figure, Fmt("%.3f %% of a core", 100 * share[0]), Fmt("%.1f %% spinning", 100 * share[1]), "< 0.5 %",
      Verdict(share[0] < 0.005));
}

double gSpinningPassword = -1;  // one spinning door at the password prompt, for the fleet

void IdleFigures(const Programs& p, Scratch& scratch) {
  std::vector<IdleCase> cases;
  for (bool remote : {true, false})
    for (Wait w : {Wait::kMenu, Wait::kPassword, Wait::kChat, Wait::kCountdown}) cases.push_back({w, remote});
  MeasureIdle(p, scratch, cases, false);
  MeasureIdle(p, scratch, cases, true);
  for (const IdleCase& c : cases) {
    const std::string figure =
        std::string("CPU of a door waiting: ") + WaitName(c.wait) + ", " + (c.remote ? "remote" : "local");
    if (c.blocking < 0) {
      Row(figure, "failed", "-", "< 0.5 %", "MISSED");
      continue;
    }
    if (c.remote && c.wait == Wait::kPassword) gSpinningPassword = c.spinning;
    Row(figure, Fmt("%.3f %% of a core", 100 * c.blocking),
        c.spinning < 0 ? "-" : Fmt("%.1f %% spinning", 100 * c.spinning), "< 0.5 %", Verdict(c.blocking < 0.005));
  }
  EscapeFigure(p, scratch);
}

// ---- keystroke to echo -------------------------------------------------------------

// The caller's end read directly, so the time a byte arrives is the time
// this thread sees it.
class DirectCaller {
 public:
  explicit DirectCaller(int fd) : fd_(fd) {}
  // Reads until text has arrived (in data read since the last Consume).
  bool ReadUntil(const std::string& text, double limit) {
    const double end = Now() + limit;
    for (;;) {
      if (!seen_.empty() && seen_.find(text) != std::string::npos) return true;
      const double left = end - Now();
      if (left <= 0) return false;
      struct pollfd pfd {
        fd_, POLLIN, 0
      };
      if (poll(&pfd, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
      char buf[65536];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      filter_.Feed(buf, static_cast<size_t>(n), seen_);
      if (seen_.size() > (1u << 20)) seen_.erase(0, seen_.size() - 4096);
    }
  }
  // Reads until nothing has come for quiet seconds.
  void ReadQuiet(double quiet) {
    for (;;) {
      struct pollfd pfd {
        fd_, POLLIN, 0
      };
      if (poll(&pfd, 1, static_cast<int>(quiet * 1000)) <= 0) return;
      char buf[65536];
      if (read(fd_, buf, sizeof buf) <= 0) return;
    }
  }
  void Consume() { seen_.clear(); }

 private:
  int fd_;
  TelnetFilter filter_;
  std::string seen_;
};

struct EchoFigures {
  double median = -1, p99 = -1;
  size_t samples = 0;
};

// At the reason prompt (the C flag spares the password) a typed character
// is echoed as itself and a BS as BS, space, BS expanded to seven bytes;
// alternating the two keeps the line short, so every key has an echo.
EchoFigures MeasureEcho(const Programs& p, Scratch& scratch, bool spin, int keys) {
  EchoFigures f;
  // The caller's side is not the door's: on a machine busy with builds its
  // own wake for the echo would wait behind another task's slice. (The
  // doors it starts get the scheduler's defaults.)
  pc::posix::AskForShortSlice();
  Hub hub;  // drains the sysop's terminal
  const std::string dir = scratch.MakeNode(p, spin ? "echo-spin" : "echo", 1, {"--local", "0", "--c-flag", "1"});
  CallerLine line = MakeLoopbackLine();
  DoorOptions s;
  s.program = p.Door("pager1");
  s.nodeDir = dir;
  s.line = "fd:3,telnet=on,pace=off";
  s.callerFd = line.door;
  if (spin) s.env.push_back("VIREO_IDLE=spin");
  Door door = StartDoor(s);
  close(line.door);
  line.door = -1;
  hub.Add(door.ptyMaster, false);
  DirectCaller caller(line.caller);
  std::vector<double> lat;
  if (caller.ReadUntil("", kReachLimit)) {
    caller.ReadQuiet(kMenuQuiet);
    caller.Consume();
    Send(line.caller, "1");
    if (caller.ReadUntil("Reason", kReachLimit)) {
      caller.ReadQuiet(0.2);
      caller.Consume();
      std::mt19937 rng(7);
      std::uniform_real_distribution<double> gap(0.002, 0.006);
      for (int i = 0; i < keys; ++i) {
        const bool character = i % 2 == 0;
        // The door has settled into its wait before the key comes, as
        // between a person's keystrokes.
        SleepSeconds(gap(rng));
        const double t0 = Now();
        Send(line.caller, character ? "a" : "\b");
        if (!caller.ReadUntil(character ? "a" : "\b \b \b \b", 2.0)) break;
        lat.push_back(Now() - t0);
        caller.Consume();
      }
    }
  }
  hub.Remove(door.ptyMaster);
  StopDoor(door);
  CloseLine(line);
  if (!lat.empty()) {
    f.median = Percentile(lat, 0.5);
    f.p99 = Percentile(lat, 0.99);
    f.samples = lat.size();
  }
  return f;
}

EchoFigures gEchoAlone;  // with no other door, for the many doors' echo

void EchoFiguresRows(const Programs& p, Scratch& scratch) {
  const int keys = gEchoKeys;
  const EchoFigures blocking = MeasureEcho(p, scratch, false, keys);
  gEchoAlone = blocking;
  const EchoFigures spinning = MeasureEcho(p, scratch, true, keys);
  auto ms = [](double s) { return s < 0 ? std::string("failed") : Fmt("%.3f ms", s * 1000); };
  const std::string n = " (" + std::to_string(blocking.samples) + " keys)";
  Row("keystroke to echo, telnet, pace off: median" + n, ms(blocking.median), ms(spinning.median) + " spinning",
      "< 1 ms", Verdict(blocking.median >= 0 && blocking.median < 0.001));
  Row("keystroke to echo, telnet, pace off: 99th percentile", ms(blocking.p99), ms(spinning.p99) + " spinning",
      "< 5 ms", Verdict(blocking.p99 >= 0 && blocking.p99 < 0.005));
}

// ---- start-up ------------------------------------------------------------------------

double SpawnTrue() {
  const double t0 = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/true", "true", static_cast<char*>(nullptr));
    _exit(127);
  }
  waitpid(pid, nullptr, 0);
  return Now() - t0;
}

// From the moment the BBS would start the door to the first byte of the
// menu at the caller (the telnet negotiation before it does not count).
double StartupOnce(const Programs& p, const std::string& dir, Hub& hub) {
  CallerLine line = MakeLoopbackLine();
  DoorOptions s;
  s.program = p.Door("pager1");
  s.nodeDir = dir;
  s.line = "fd:3,telnet=on";
  s.callerFd = line.door;
  DirectCaller caller(line.caller);
  const double t0 = Now();
  Door door = StartDoor(s);
  close(line.door);
  line.door = -1;
  hub.Add(door.ptyMaster, false);
  // The menu starts by clearing the screen.
  const bool ok = caller.ReadUntil("\x1b[", kReachLimit);
  const double t = Now() - t0;
  hub.Remove(door.ptyMaster);
  StopDoor(door);
  CloseLine(line);
  return ok ? t : -1;
}

void StartupFigures(const Programs& p, Scratch& scratch) {
  const std::string dir = scratch.MakeNode(p, "startup", 1, {"--local", "0"});
  Hub hub;
  std::vector<double> door, truth;
  StartupOnce(p, dir, hub);  // the page cache holds the programs from here on
  SpawnTrue();
  for (int i = 0; i < 15; ++i) {
    const double t = StartupOnce(p, dir, hub);
    if (t >= 0) door.push_back(t);
    truth.push_back(SpawnTrue());
  }
  if (door.empty()) {
    Row("start-up to the first byte of the menu (median)", "failed", "-", "< 30 ms", "MISSED");
    return;
  }
  const double m = Percentile(door, 0.5);
  Row("start-up to the first byte of the menu (median of " + std::to_string(door.size()) + ")",
      Fmt("%.1f ms", m * 1000), Fmt("%.2f ms running true", Percentile(truth, 0.5) * 1000), "< 30 ms",
      Verdict(m < 0.030));
}

// ---- many nodes ------------------------------------------------------------------------

void FleetFigures(const Programs& p, Scratch& scratch, int count) {
  Hub hub;
  std::vector<Running> doors;
  for (int i = 1; i <= count; ++i) {
    const std::string dir = scratch.MakeNode(p, "fleet-" + std::to_string(i), i, {"--local", "0"});
    doors.push_back(Launch(p, dir, i, true, false, hub, false));
  }
  int reached = 0;
  for (Running& r : doors) reached += Reach(r, hub, Wait::kPassword) ? 1 : 0;
  SleepSeconds(kSettle);
  double before = 0;
  const double t0 = Now();
  for (Running& r : doors) before += CpuSeconds(r.door.pid);
  SleepSeconds(gSeconds);
  double after = 0;
  for (Running& r : doors) after += CpuSeconds(r.door.pid);
  const double t1 = Now();
  Memory sum;
  for (Running& r : doors) {
    const Memory m = MemoryOf(r.door.pid);
    sum.rssKb += m.rssKb;
    sum.pssKb += m.pssKb;
  }
  // A minimal process, for what any process costs in memory.
  const pid_t small = fork();
  if (small == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  SleepSeconds(0.2);
  const Memory base = MemoryOf(small);
  kill(small, SIGKILL);
  waitpid(small, nullptr, 0);
  for (Running& r : doors) Finish(r, hub);

  const std::string n = std::to_string(count);
  std::string figure = n + " doors waiting at the password prompt, remote: total CPU";
  if (reached != count) figure += " (only " + std::to_string(reached) + " got there)";
  const double share = (after - before) / (t1 - t0);
  Row(figure, Fmt("%.2f %% of a core", 100 * share),
      gSpinningPassword < 0 ? "-"
                            : Fmt("%.0f %% spinning", 100 * count * gSpinningPassword) + " (" + n + " x one door)",
      "< 5 %", Verdict(reached == count && share < 0.05));
  Row("memory per door, RSS / PSS (mean of " + n + ")",
      Fmt("%.0f", sum.rssKb / count) + " / " + Fmt("%.0f kB", sum.pssKb / count),
      Fmt("%.0f", base.rssKb) + " / " + Fmt("%.0f kB sleep(1)", base.pssKb), "-", "-");
}

// ---- how often a waiting door wakes --------------------------------------------

// The floor: a process blocked in poll with no timeout.
class Floor {
 public:
  explicit Floor(const Programs& p) {
    pid_ = fork();
    if (pid_ == 0) {
      execl(p.Floor().c_str(), "idle_floor", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Floor() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Every thread of the door counts, the renderer of the sysop's console on
// its pseudo-terminal included.
void WakeFigures(const Programs& p, Scratch& scratch) {
  struct Case {
    Wait wait;
    bool bar;
    double perSecond = -1;
  };
  std::vector<Case> cases = {
      {Wait::kMenu, true}, {Wait::kMenu, false}, {Wait::kPassword, true}, {Wait::kPassword, false}};
  Hub hub;
  std::vector<Running> doors;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string dir = scratch.MakeNode(p, "wakes-" + std::to_string(i), 1,
                                             {"--local", "0", "--status-bar", cases[i].bar ? "1" : "0"});
    doors.push_back(Launch(p, dir, 1, true, true, hub, false));
  }
  Floor floor(p);
  std::vector<bool> ok(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) ok[i] = Reach(doors[i], hub, cases[i].wait);
  SleepSeconds(kSettle);
  std::vector<Sleeps> before;
  before.reserve(doors.size());
  for (Running& r : doors) before.push_back(SleepsOf(r.door.pid));
  const Sleeps floorBefore = SleepsOf(floor.pid());
  const double t0 = Now();
  SleepSeconds(kWakeSeconds);
  const double t1 = Now();
  for (size_t i = 0; i < cases.size(); ++i)
    if (ok[i])
      cases[i].perSecond = static_cast<double>(WakesBetween(before[i], SleepsOf(doors[i].door.pid))) / (t1 - t0);
  const double floorRate = static_cast<double>(WakesBetween(floorBefore, SleepsOf(floor.pid()))) / (t1 - t0);
  for (Running& r : doors) Finish(r, hub);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const double most = c.bar ? 1.1 : 0.1;
    const std::string figure =
        std::string("wake-ups of a door waiting: ") + WaitName(c.wait) + (c.bar ? ", status bar" : ", no status bar");
    if (c.perSecond < 0) {
      std::fprintf(stderr, "door_bench: %s: %s\n", figure.c_str(), doors[i].error.c_str());
      Row(figure, "failed", "-", Fmt("<= %.1f /s", most), "MISSED");
      continue;
    }
    Row(figure, Fmt("%.2f /s", c.perSecond), Fmt("%.2f /s the floor (poll, no timeout)", floorRate),
        Fmt("<= %.1f /s", most), Verdict(c.perSecond <= most));
  }
}

// ---- many doors waiting -----------------------------------------------------------

// Headless doors, each with its caller, at the password prompt: their CPU
// and wake-ups in all, what each holds, and a caller's echo beside them.
void ManyFigures(const Programs& p, Scratch& scratch, int count) {
  Hub hub;
  std::vector<Running> doors;
  for (int i = 0; i < count; ++i) {
    const int node = i % 255 + 1;
    const std::string dir = scratch.MakeNode(p, "many-" + std::to_string(i), node, {"--local", "0"});
    doors.push_back(Launch(p, dir, node, true, false, hub, false));
  }
  int reached = 0;
  for (Running& r : doors) reached += Reach(r, hub, Wait::kPassword) ? 1 : 0;
  Floor floor(p);
  SleepSeconds(kSettle);
  double cpuBefore = 0;
  std::vector<Sleeps> before;
  const double t0 = Now();
  for (Running& r : doors) {
    cpuBefore += CpuSeconds(r.door.pid);
    before.push_back(SleepsOf(r.door.pid));
  }
  SleepSeconds(gSeconds);
  double cpuAfter = 0;
  long wakes = 0;
  for (size_t i = 0; i < doors.size(); ++i) {
    cpuAfter += CpuSeconds(doors[i].door.pid);
    wakes += WakesBetween(before[i], SleepsOf(doors[i].door.pid));
  }
  const double t1 = Now();
  Memory sum;
  int mostThreads = 0, mostFds = 0;
  for (Running& r : doors) {
    const Memory m = MemoryOf(r.door.pid);
    sum.rssKb += m.rssKb;
    sum.pssKb += m.pssKb;
    mostThreads = std::max(mostThreads, Threads(r.door.pid));
    mostFds = std::max(mostFds, OpenDescriptors(r.door.pid));
  }
  const Memory floorMemory = MemoryOf(floor.pid());
  const EchoFigures echo = MeasureEcho(p, scratch, false, gEchoKeys);
  for (Running& r : doors) Finish(r, hub);

  const std::string n = std::to_string(count);
  std::string figure = n + " doors waiting at the password prompt: total CPU";
  if (reached != count) figure += " (only " + std::to_string(reached) + " got there)";
  const double share = (cpuAfter - cpuBefore) / (t1 - t0);
  Row(figure, Fmt("%.2f %% of a core", 100 * share), "0 % the floor", "< 3 %",
      Verdict(reached == count && share < 0.03));
  Row(n + " doors waiting: wake-ups in all", Fmt("%.0f /s", static_cast<double>(wakes) / (t1 - t0)), "0 /s the floor",
      "-", "-");
  Row(n + " doors waiting: memory per door, RSS / PSS (mean)",
      Fmt("%.0f", sum.rssKb / count) + " / " + Fmt("%.0f kB", sum.pssKb / count),
      Fmt("%.0f", floorMemory.rssKb) + " / " + Fmt("%.0f kB the floor", floorMemory.pssKb), "PSS <= 600 kB",
      Verdict(sum.pssKb / count <= 600));
  // What a door held before this work: four threads and seven descriptors.
  Row(n + " doors waiting: most threads / descriptors of a door",
      std::to_string(mostThreads) + " / " + std::to_string(mostFds), "1 / 3 the floor", "<= 4 / 7",
      Verdict(mostThreads <= 4 && mostFds <= 7));
  auto ms = [](double v) { return v < 0 ? std::string("failed") : Fmt("%.3f ms", v * 1000); };
  const std::string alone = gEchoAlone.samples > 0 ? " alone" : "";
  Row("keystroke to echo with " + n + " doors waiting: median (" + std::to_string(echo.samples) + " keys)",
      ms(echo.median), gEchoAlone.samples > 0 ? ms(gEchoAlone.median) + alone : "-", "< 1 ms",
      Verdict(echo.median >= 0 && echo.median < 0.001));
  Row("keystroke to echo with " + n + " doors waiting: 99th percentile", ms(echo.p99),
      gEchoAlone.samples > 0 ? ms(gEchoAlone.p99) + alone : "-", "< 0.5 ms",
      Verdict(echo.p99 >= 0 && echo.p99 < 0.0005));
}

// ---- doors drawing their menus -------------------------------------------------------

struct Draw {
  double cpu = -1;      // CPU seconds from the first byte of the menu to its end
  double seconds = -1;  // from the first byte to the last
  double share = -1;    // of the line
  double idle = 0;      // the longest the line stood idle
};

// The line writes the bytes that are due every 20 ms (every millisecond at
// the start of a run), so a read comes up to a batch after its bytes were
// due, and later when a thread is late. The share of the line is what it
// carried (wire bytes) after the first read up to the read before the last,
// against the time between those two reads (the last read brings the end
// of the menu, which was due before it). What the line could have carried
// by a read and did not is its shortfall then; a late batch makes it for a
// while, and the bytes it brings when it comes take it back. Where the line
// stood idle the shortfall stays: how long it stood idle is the most the
// lowest shortfall from one read on grows from the read before.
Draw DrawOf(const std::vector<Hub::Read>& reads, double cpu) {
  Draw d;
  if (reads.size() < 3) return d;
  const size_t last = reads.size() - 1;
  std::vector<double> shortfall(last, 0);  // at reads 0 .. last - 1, in seconds of the line
  uint64_t carried = 0;
  for (size_t k = 1; k < last; ++k) {
    carried += reads[k].wire;
    shortfall[k] = reads[k].at - reads[0].at - static_cast<double>(carried) / kLineBytesPerSecond;
  }
  for (size_t k = last - 1; k-- > 1;) shortfall[k] = std::min(shortfall[k], shortfall[k + 1]);
  for (size_t k = 1; k < last; ++k) d.idle = std::max(d.idle, shortfall[k] - std::max(shortfall[k - 1], 0.0));
  d.cpu = cpu;
  d.seconds = reads[last].at - reads[0].at;
  d.share = static_cast<double>(carried) / ((reads[last - 1].at - reads[0].at) * kLineBytesPerSecond);
  return d;
}

// Doors started at once, headless, each with its telnet caller at 38400 on
// a paced line, each drawing its menu: their CPU from each one's first byte
// to its last.
std::vector<Draw> DrawMenus(const Programs& p, Scratch& scratch, int count, const std::string& name) {
  std::vector<std::string> dirs;
  dirs.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i)
    dirs.push_back(scratch.MakeNode(p, name + "-" + std::to_string(i), i % 255 + 1, {"--local", "0"}));
  Hub hub;
  std::vector<Running> doors;
  doors.reserve(dirs.size());
  for (int i = 0; i < count; ++i) doors.push_back(Launch(p, dirs[i], i % 255 + 1, true, false, hub, false));
  std::vector<double> cpuAtFirst(doors.size(), -1), cpuAtEnd(doors.size(), -1);
  const double limit = Now() + 30;
  for (size_t done = 0; done < doors.size() && Now() < limit;) {
    done = 0;
    for (size_t i = 0; i < doors.size(); ++i) {
      if (cpuAtEnd[i] >= 0) {
        ++done;
        continue;
      }
      if (hub.Count(doors[i].line.caller) == 0) continue;
      if (cpuAtFirst[i] < 0) cpuAtFirst[i] = CpuSeconds(doors[i].door.pid);
      if (hub.WaitQuiet(doors[i].line.caller, kMenuQuiet, 0)) cpuAtEnd[i] = CpuSeconds(doors[i].door.pid);
    }
    SleepSeconds(0.002);
  }
  std::vector<Draw> draws;
  for (size_t i = 0; i < doors.size(); ++i)
    draws.push_back(cpuAtEnd[i] < 0 ? Draw{} : DrawOf(hub.ReadsOf(doors[i].line.caller), cpuAtEnd[i] - cpuAtFirst[i]));
  for (Running& r : doors) Finish(r, hub);
  return draws;
}

// Half a batch: a line that stood idle longer than this while the door had
// output left a gap the caller sees.
constexpr double kStall = 0.010;

void DrawFigures(const Programs& p, Scratch& scratch, int count) {
  const std::vector<Draw> alone = DrawMenus(p, scratch, 1, "draw-alone");
  const std::vector<Draw> draws = DrawMenus(p, scratch, count, "draw");
  double cores = 0, slowest = 2, longestIdle = 0;
  int drawn = 0, stalled = 0;
  for (const Draw& d : draws) {
    if (d.share < 0) continue;
    ++drawn;
    cores += d.cpu / d.seconds;
    slowest = std::min(slowest, d.share);
    longestIdle = std::max(longestIdle, d.idle);
    stalled += d.idle > kStall ? 1 : 0;
  }
  const Draw& one = alone.front();
  const std::string n = std::to_string(count);
  std::string figure = n + " doors drawing their menus at 38400 at once: CPU in all";
  if (drawn != count) figure += " (only " + std::to_string(drawn) + " drew)";
  Row(figure, Fmt("%.2f cores", cores),
      one.share < 0 ? "-" : Fmt("%.2f %% of a core one door alone", 100 * one.cpu / one.seconds), "< 1 core",
      Verdict(drawn == count && cores < 1));
  Row(n + " doors drawing at 38400: the slowest caller's share of the line", Fmt("%.1f %%", 100 * slowest),
      one.share < 0 ? "-" : Fmt("%.1f %% one door alone", 100 * one.share), ">= 99 %",
      Verdict(drawn == count && slowest >= 0.99));
  Row(n + " doors drawing at 38400: draws whose line stood idle over 10 ms", std::to_string(stalled),
      Fmt("longest %.1f ms", 1000 * longestIdle), "0", Verdict(drawn == count && stalled == 0));
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  signal(SIGPIPE, SIG_IGN);
  Programs p;
  {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
    p.buildDir = exe.substr(0, exe.rfind('/')) + "/..";
  }
  p.floorDir = p.buildDir;
  std::set<std::string> wanted;
  int many = 1024, drawing = 256;
  const std::set<std::string> figures = {"idle", "wakes", "echo", "startup", "fleet", "many", "draw"};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--build" && i + 1 < argc) p.buildDir = argv[++i];
    else if (a == "--seconds" && i + 1 < argc) gSeconds = std::atof(argv[++i]);
    else if (a == "--many" && i + 1 < argc) many = std::atoi(argv[++i]);
    else if (a == "--keys" && i + 1 < argc) gEchoKeys = std::max(1, std::atoi(argv[++i]));
    else if (a == "--draw" && i + 1 < argc) drawing = std::atoi(argv[++i]);
    else if (figures.count(a)) wanted.insert(a);
    else {
      std::fprintf(stderr,
                   "usage: door_bench [--build DIR] [--seconds S] [--many N] [--keys N] [--draw N]\n"
                   "                  [idle] [wakes] [echo] [startup] [fleet] [many] [draw]\n");
      return 2;
    }
  }
  if (wanted.empty()) wanted = figures;
  // A thousand doors with a caller each: a socket per caller here, a
  // process each.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // Doors start in their node directory: the programs need absolute paths.
  for (std::string* dir : {&p.buildDir, &p.floorDir}) {
    if (char* real = realpath(dir->c_str(), nullptr)) {
      *dir = real;
      std::free(real);
    }
  }
  if (access(p.Door("pager1").c_str(), X_OK) != 0 || access(p.VireoNode().c_str(), X_OK) != 0) {
    std::fprintf(stderr, "door_bench: %s and %s must be built\n", p.Door("pager1").c_str(), p.VireoNode().c_str());
    return 2;
  }
  try {
    Scratch scratch;
    if (wanted.count("idle")) IdleFigures(p, scratch);
    if (wanted.count("wakes")) WakeFigures(p, scratch);
    if (wanted.count("echo")) EchoFiguresRows(p, scratch);
    if (wanted.count("startup")) StartupFigures(p, scratch);
    if (wanted.count("fleet")) FleetFigures(p, scratch, 64);
    if (wanted.count("many")) ManyFigures(p, scratch, many);
    if (wanted.count("draw")) DrawFigures(p, scratch, drawing);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "door_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
