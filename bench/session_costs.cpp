// What the door session costs: the clock checks every key poll makes when
// nothing is due, the status bar's once-a-second refresh and a full redraw,
// capture per byte, and the door exit's write-back of the door information
// file (made safe by writing beside the old file, syncing and renaming)
// against the plain create-and-write it replaces.
//
// Runs on the manual clock, so a poll that finds the same tick never blocks
// and the figures are the code's own cost.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "doorkit/capture.h"
#include "doorkit/door_session.h"
#include "doorkit/status.h"
#include "platform/clock/clock.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/screen/screen.h"
#include "serial/tick_timer.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

void Row(const char* name, long iterations, const std::function<void()>& body) {
  body();  // warm
  auto start = Clock::now();
  for (long i = 0; i < iterations; ++i) body();
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(iterations);
  if (ns >= 100000) std::printf("%-34s %10ld %12.1f us\n", name, iterations, ns / 1000);
  else std::printf("%-34s %10ld %12.1f ns\n", name, iterations, ns);
}

void PutText(int offset, const char* s) {
  DoorSession.BbsConfig.Bytes[offset] = static_cast<uint8_t>(std::strlen(s));
  std::memcpy(DoorSession.BbsConfig.Bytes + offset + 1, s, std::strlen(s));
}

}  // namespace

int main() {
  std::string tmpl;
  try {
    tmpl = test_support::MakeTempDir("vireo-bench-session");
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "session_costs: %s\n", e.what());
    return 1;
  }
  std::filesystem::path root = tmpl;
  std::filesystem::create_directories(root / "DOORS");
  std::filesystem::create_directories(root / "CAP");
  setenv("VIREO_DRIVE_C", tmpl.c_str(), 1);

  pc::clock::UseManualClock(1000);
  pc::screen::ResetForTest(pc::screen::Adapter::kVga, 25);
  pc::console::Init();
  ResetDoorKit();
  PutText(kCfgDoorDirectory, "C:\\DOORS");
  PutText(kCfgCaptureDirectory, "C:\\CAP");
  DoorSession.BbsConfig.Bytes[kCfgBarForeground] = 14;
  DoorSession.BbsConfig.Bytes[kCfgBarBackground] = 1;
  DoorSession.DoorInfo.Bytes[kDiCallerName] = 10;
  std::memcpy(DoorSession.DoorInfo.Bytes + 1, "Ann Caller", 10);
  DoorSession.DoorInfo.Bytes[kDiLocalFlag] = 1;
  DoorSession.DoorInfo.Bytes[kDiStatusBarFlag] = 1;
  SetRecordInt32(DoorSession.DoorInfo.Bytes, kDiTimeAllowance, 3600);
  DoorSession.NodeNumber = 1;
  DoorSession.GraphicsMode = "ANS";
  DoorSession.SessionStartTicks = DoorSession.LastKeyTicks = DoorSession.LastStatusTicks = TickCount();

  std::printf("%-34s %10s %15s\n", "operation", "iterations", "per call");
  Row("clock checks, nothing due", 2000000, [] { CheckDoorClocks(); });
  Row("status refresh (mode 3)", 200000, [] { DrawStatusBar(StatusBarMode::kTime); });
  Row("whole status bar (modes 4 and 1)", 100000, [] {
    DrawStatusBar(StatusBarMode::kEmpty);
    DrawStatusBar(StatusBarMode::kWhole);
  });

  OpenCapture();
  Text byte("x");
  Row("capture, per byte", 5000000, [&] { CaptureAppend(byte); });
  CloseCapture();

  Row("door exit write-back (safe)", 200, [] { DoorExit(); });
  std::string plain = (root / "DOORS" / "PLAIN.1").string();
  Row("plain create, write, close", 200, [&] {
    pc::dos::DosFile f;
    pc::dos::Create(f, plain);
    pc::dos::Write(f, DoorSession.DoorInfo.Bytes, kDoorInfoSize);
    pc::dos::Close(f);
  });

  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
