// The parts of the platform tests that run in a child process: this test
// program started again with VTEST_CHILD naming a scenario. The
// scenario runs from a global test environment, after all static set-up
// and before any test, and ends the process with the scenario's exit code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/bios/bios.h"
#include "platform/clock/clock.h"
#include "platform/clock/events.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/posix/short_slice.h"
#include "platform/screen/screen.h"
#include "platform/screen/terminal.h"

namespace {

void Mark(const char* var, const std::string& text) {
  if (const char* path = std::getenv(var)) std::ofstream(path, std::ios::app) << text << "\n";
}

char gName[] = "door";
char* gArgv[] = {gName, nullptr};

int RunErrorScenario() {
  return pc::dos::RunProgram(1, gArgv, [] {
    pc::dos::AddExitProc([] { Mark("VTEST_MARK", "first registered"); });
    pc::dos::AddExitProc([] { Mark("VTEST_MARK", "last registered"); });
    pc::console::TextColor(14);
    pc::console::WriteLn("before the error");
    pc::dos::Check(0);
    pc::dos::Check(2);
    pc::console::WriteLn("after the error");
  });
}

// Waits for a key the way a door does, until a signal ends it.
int WaitKeyScenario() {
  return pc::dos::RunProgram(1, gArgv, [] {
    pc::dos::AddExitProc([] { Mark("VTEST_MARK", "exit chain"); });
    pc::console::Write("waiting");
    Mark("VTEST_READY", "ready");
    while (!pc::console::KeyPressed()) {
    }
    Mark("VTEST_MARK", "key");
  });
}

// A foreground that never polls the platform.
int StuckScenario() {
  return pc::dos::RunProgram(1, gArgv, [] {
    pc::dos::AddExitProc([] { Mark("VTEST_MARK", "exit chain"); });
    pc::console::Write("stuck");
    Mark("VTEST_READY", "ready");
    volatile unsigned long n = 0;
    for (;;) n = n + 1;
  });
}

// Writes to a pipe nobody reads any more, as to a caller who hung up.
int BrokenPipeScenario() {
  return pc::dos::RunProgram(1, gArgv, [] {
    int fds[2];
    if (pipe(fds) != 0) pc::dos::Halt(3);
    close(fds[0]);
    bool failed = write(fds[1], "x", 1) < 0 && errno == EPIPE;
    pc::dos::Halt(failed ? 4 : 5);
  });
}

// Reports every key read as "ch" or "0,scan" until F10.
int KeysScenario() {
  return pc::dos::RunProgram(1, gArgv, [] {
    pc::console::Write("keys");
    Mark("VTEST_READY", "ready");
    for (;;) {
      uint8_t ch = pc::console::ReadKey();
      if (ch != 0) {
        Mark("VTEST_REPORT", std::to_string(ch));
        continue;
      }
      uint8_t scan = pc::console::ReadKey();
      Mark("VTEST_REPORT", "0," + std::to_string(scan));
      if (scan == 68) return;
    }
  });
}

// Keys the host terminal gives before the console has set up its keyboard
// buffer (its thread reads from its start, and keys typed ahead are there
// at once) are the first the program reads, in order.
int EarlyKeysScenario() {
  pc::screen::DeliverKey('x', 0x2D);
  pc::screen::DeliverKey('\r', 0x1C);
  pc::screen::DeliverKey(0, 68);  // F10
  return KeysScenario();
}

// Ticks as the clock settings make them: the first reading, the readings
// on both sides of the first fall of the count (the midnight roll-over), the
// highest count seen and how often the count fell, watched until 40 ticks
// into the new day.
int ClockScenario() {
  uint32_t first = pc::clock::BiosTicks();
  uint32_t last = first, highest = first;
  int wraps = 0;
  Mark("VTEST_REPORT", "first " + std::to_string(first));
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    uint32_t t = pc::clock::BiosTicks();
    if (t < last) {
      if (++wraps == 1) {
        Mark("VTEST_REPORT", "before " + std::to_string(last));
        Mark("VTEST_REPORT", "after " + std::to_string(t));
      }
    }
    highest = std::max(highest, t);
    last = t;
    if (wraps > 0 && t >= 40 && t < 1000) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) return 3;
  }
  Mark("VTEST_REPORT", "highest " + std::to_string(highest));
  Mark("VTEST_REPORT", "wraps " + std::to_string(wraps));
  return 0;
}

// Machine microseconds per host microsecond over a short stretch. Each end
// reads the machine clock between two host readings and is taken again
// when the thread was interrupted in between, so a busy host cannot skew it.
int ClockRateScenario() {
  using std::chrono::steady_clock;
  auto sample = [](int64_t& machine, double& hostUs) {
    for (;;) {
      auto a = steady_clock::now();
      machine = pc::clock::MachineMicros();
      auto b = steady_clock::now();
      if (b - a < std::chrono::microseconds(20)) {
        hostUs = std::chrono::duration<double, std::micro>((a + (b - a) / 2).time_since_epoch()).count();
        return;
      }
    }
  };
  int64_t m1, m2;
  double h1, h2;
  sample(m1, h1);
  auto until = steady_clock::now() + std::chrono::milliseconds(20);
  while (steady_clock::now() < until) {
  }
  sample(m2, h2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(m2 - m1) / (h2 - h1));
  Mark("VTEST_REPORT", buf);
  return 0;
}

// Whether a host terminal shows the console, with something on the screen.
int ConsoleScenario() {
  return pc::dos::RunProgram(1, gArgv, [] {
    pc::console::Write("drawn");
    Mark("VTEST_REPORT", pc::screen::HasTerminal() ? "terminal" : "headless");
  });
}

// What the machine powered on with: each setting as the device uses it.
int SettingsScenario() {
  return pc::dos::RunProgram(1, gArgv, [] {
    Mark("VTEST_REPORT", "rows " + std::to_string(pc::screen::Rows()));
    Mark("VTEST_REPORT", "mode " + std::to_string(pc::screen::BiosMode()));
    Mark("VTEST_REPORT", "heap " + std::to_string(pc::dos::MemAvail()));
    Mark("VTEST_REPORT", "rate " + std::to_string(pc::clock::Rate()));
    Mark("VTEST_REPORT", "idle " + std::to_string(pc::events::IdleWaitEnabled()));
    Mark("VTEST_REPORT", "machine " + std::to_string(pc::bios::ModelByte()));
  });
}

// Changes a cell of the screen right after each of five frames, so that
// every next frame is owed most of a frame interval ahead, and reports the
// renderer's passes over them: "passes FRAMES PASSES".
int FramesScenario() {
  return pc::dos::RunProgram(1, gArgv, [] {
    auto frames = [] { return pc::screen::TerminalCounts().frames; };
    auto nextFrame = [&](uint64_t after) {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (frames() == after && std::chrono::steady_clock::now() < limit) pc::console::Delay(1);
      return frames() != after;
    };
    pc::console::Write("frames ");
    if (!nextFrame(0)) pc::dos::Halt(3);
    const pc::screen::RendererCounts start = pc::screen::TerminalCounts();
    for (int i = 0; i < 5; ++i) {
      const uint64_t drawn = frames();
      const uint16_t cell = static_cast<uint16_t>(0x0700 | (i % 2 ? '-' : '+'));
      pc::screen::WriteWord(pc::screen::DisplayedSegment(), 2 * 79, cell);  // the top row's last cell
      if (!nextFrame(drawn)) pc::dos::Halt(4);
    }
    const pc::screen::RendererCounts end = pc::screen::TerminalCounts();
    Mark("VTEST_REPORT",
         "passes " + std::to_string(end.frames - start.frames) + " " + std::to_string(end.passes - start.passes));
  });
}

// Whether the kernel keeps a slice for an ordinary thread, then the
// foreground's slice and that of a thread it starts, as "short" or "default".
int SliceScenario() {
  auto slice = [] {
    pc::posix::SchedAttr a;
    return pc::posix::ThreadSchedAttr(a) && a.runtime == pc::posix::kShortSliceNs ? "short" : "default";
  };
  bool kept = false;
  std::thread([&] { kept = pc::posix::AskForShortSlice() && std::string(slice()) == "short"; }).join();
  Mark("VTEST_REPORT", kept ? "kept 1" : "kept 0");
  return pc::dos::RunProgram(1, gArgv, [&] {
    Mark("VTEST_REPORT", std::string("foreground ") + slice());
    std::string started;
    std::thread([&] { started = slice(); }).join();
    Mark("VTEST_REPORT", "started " + started);
  });
}

struct Scenario {
  const char* name;
  int (*run)();
};

const Scenario kScenarios[] = {
    {"runerror", RunErrorScenario},   {"waitkey", WaitKeyScenario},       {"stuck", StuckScenario},
    {"keys", KeysScenario},           {"brokenpipe", BrokenPipeScenario}, {"clock", ClockScenario},
    {"clockrate", ClockRateScenario}, {"settings", SettingsScenario},     {"console", ConsoleScenario},
    {"earlykeys", EarlyKeysScenario}, {"frames", FramesScenario},         {"slice", SliceScenario},
};

class ChildScenario : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* which = std::getenv("VTEST_CHILD");
    if (!which) return;
    for (const Scenario& s : kScenarios) {
      if (std::strcmp(s.name, which) == 0) {
        int code = s.run();
        std::fflush(nullptr);
        _exit(code);
      }
    }
    _exit(126);
  }
};

[[maybe_unused]] ::testing::Environment* const kChild = ::testing::AddGlobalTestEnvironment(new ChildScenario);

}  // namespace
