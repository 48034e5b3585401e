// A door session for the input tests: headless VGA screen and console,
// zeroed BBS records in a temporary BBS directory, the manual clock, and a
// fake caller behind the port operation table.
//
// The caller follows a script of steps. A step is delivered when the door
// polls the port with everything of the previous step taken (the caller's
// bytes read, the local keys read), so "the caller types a, then the sysop
// presses Shift-F1" reaches GetKey in that order, one poll at a time. A
// silent step lets machine time pass instead: each empty poll moves the
// manual clock one tick on. After the last step the caller stays silent for
// good, so a wait that never ends runs into the door's own time limits and
// the test sees the door end instead of hanging.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doorkit/ansi.h"
#include "doorkit/capture.h"
#include "doorkit/door_session.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "platform/bios/bios.h"
#include "platform/clock/clock.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/screen/screen.h"
#include "serial/port.h"
#include "serial/tick_timer.h"
#include "tests/support/door_test_support.h"
#include "tests/support/fake_port.h"
#include "tests/support/temp_dir.h"
#include "video/video.h"

namespace input_test {

// Scan codes of the sysop's keys.
constexpr uint8_t kF1 = 59, kF10 = 68, kUp = 72, kDown = 80, kLeft = 75, kRight = 77;
constexpr uint8_t kHome = 71, kEnd = 79, kPgUp = 73, kPgDn = 81;
constexpr uint8_t kShiftF1 = 84, kShiftF10 = 93, kCtrlF1 = 94, kCtrlF10 = 103;
constexpr uint8_t kAltA = 30, kAltS = 31, kAltF = 33, kAltC = 46, kAltQ = 16;
constexpr uint8_t kAltH = 35, kAltX = 45;

// What one erased character costs on the caller's line.
inline const std::string kErase = "\b \b \b \b";

inline std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

struct Step {
  std::string caller;                              // arrive together
  std::vector<std::pair<uint8_t, uint8_t>> local;  // (character, scan code)
  int silentTicks = 0;                             // a pause instead
  bool hangUp = false;                             // the carrier drops
};

struct FakeCaller {
  std::deque<Step> script;
  std::deque<uint8_t> incoming;
  std::vector<uint8_t> sent;
  bool carrier = true;
  bool hangUpWhenDrained = false;  // carrier drops once every byte is read
  int silenceLeft = 0;
  int portCalls = 0;
  int closeCalls = 0;
  PortRecord port{};

  void Reset() {
    script.clear();
    incoming.clear();
    sent.clear();
    carrier = true;
    hangUpWhenDrained = false;
    silenceLeft = portCalls = closeCalls = 0;
    port.MsrShadow = 0xB0;
    port.OutCount = 0;
  }
};

inline FakeCaller& Fake() {
  static FakeCaller f;
  return f;
}

inline bool LocalKeyWaiting() { return pc::console::KeyPressed(); }

// The next step arrives once the last one has been taken in full.
inline void DeliverIfIdle() {
  FakeCaller& f = Fake();
  if (!f.incoming.empty() || LocalKeyWaiting()) return;
  if (f.silenceLeft > 0) {
    --f.silenceLeft;
    pc::clock::AdvanceTicks(1);
    return;
  }
  if (f.script.empty()) {
    pc::clock::AdvanceTicks(1);
    return;
  }
  Step s = std::move(f.script.front());
  f.script.pop_front();
  f.incoming.insert(f.incoming.end(), s.caller.begin(), s.caller.end());
  for (auto [ch, scan] : s.local) pc::console::PushKey(ch, scan);
  f.silenceLeft = s.silentTicks;
  if (s.hangUp) f.carrier = false;
  if (f.silenceLeft > 0) DeliverIfIdle();
}

inline bool FakeCharReady(PortRecord*) {
  ++Fake().portCalls;
  DeliverIfIdle();
  return !Fake().incoming.empty();
}

inline void FakeGetChar(PortRecord*, uint8_t& ch) {
  ++Fake().portCalls;
  ch = Fake().incoming.front();
  Fake().incoming.pop_front();
}

inline void FakePutChar(PortRecord*, uint8_t ch) {
  ++Fake().portCalls;
  Fake().sent.push_back(ch);
}

inline uint8_t FakeModemStatus(PortRecord*) {
  ++Fake().portCalls;
  FakeCaller& f = Fake();
  if (f.hangUpWhenDrained && f.incoming.empty()) f.carrier = false;
  return f.carrier ? 0xB0 : 0x30;  // DCD, DSR, CTS
}

inline void FakeBufferStatus(PortRecord*, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
  ++Fake().portCalls;
  inFree = outFree = 1000;
  inUsed = outUsed = 0;
}

inline void FakeClosePort(PortRecord*& p) {
  ++Fake().closeCalls;
  p = nullptr;
}

inline void FakeReportError(PortRecord*, uint16_t code) { AsyncError = code; }

// ---- the script ---------------------------------------------------------------
// The caller sends these bytes in one go (an ESC sequence, say).
inline void CallerSends(const std::string& bytes) { Fake().script.push_back({bytes, {}, 0}); }
// The caller types these bytes one poll apart.
inline void CallerTypes(const std::string& bytes) {
  for (char c : bytes) CallerSends(std::string(1, c));
}
// The sysop types these characters one poll apart.
inline void SysopTypes(const std::string& chars) {
  for (char c : chars) Fake().script.push_back({"", {{static_cast<uint8_t>(c), 0}}, 0});
}
inline void SysopPresses(uint8_t scan) { Fake().script.push_back({"", {{0, scan}}, 0}); }
inline void Silence(int ticks) { Fake().script.push_back({"", {}, ticks}); }
inline void HangUp() { Fake().script.push_back({"", {}, 0, true}); }

// Bytes the caller received since the last call.
inline std::string Take() {
  std::string s(Fake().sent.begin(), Fake().sent.end());
  Fake().sent.clear();
  return s;
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::PowerOnTestMachine(100000);
    pc::dos::ResetHeap(600000);

    dir_ = test_support::MakeTempDir("vireo-input");

    ResetDoorKit();
    SetConfigText(kCfgDoorDirectory, dir_);
    SetConfigText(kCfgCaptureDirectory, dir_);
    DoorSession.BbsConfig.Bytes[kCfgBarForeground] = 15;
    DoorSession.BbsConfig.Bytes[kCfgBarBackground] = 1;
    DoorSession.BbsConfig.Bytes[kCfgBarPagedForeground] = 14;
    DoorSession.NodeNumber = 1;
    SetAllowance(3600);
    DoorSession.SessionStartTicks = DoorSession.LastKeyTicks = DoorSession.LastStatusTicks = TickCount();
    DoorSession.GraphicsMode = "ANS";

    Fake().Reset();
    fakePort_.Install([](PortOperationTable& t) {
      t.CharReady = FakeCharReady;
      t.GetChar = FakeGetChar;
      t.PutChar = FakePutChar;
      t.GetModemStatus = FakeModemStatus;
      t.GetBufferStatus = FakeBufferStatus;
      t.ClosePort = FakeClosePort;
      t.ReportError = FakeReportError;
    });
    DoorSession.DoorPort = &Fake().port;
  }

  void TearDown() override {
    if (DoorFlag(kDiCaptureFlag)) {
      try {
        CloseCapture();
      } catch (const pc::dos::HaltRequest&) {
        // Not open: the test ended with the flag set but no file.
      }
    }
    fakePort_.Restore();
    ResetDoorKit();
    pc::console::ClearKeys();
    pc::clock::UseRealClock();
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
  }

  // A session without a port, as the BBS starts it for the sysop.
  static void MakeLocal() {
    SetDoorFlag(kDiLocalFlag, true);
    DoorSession.DoorPort = nullptr;
  }

  // The bar shown and the window below it, as start-up leaves them.
  static void ShowBar() {
    SetDoorFlag(kDiStatusBarFlag, true);
    pc::console::Window(1, 3, 80, DoorSession.ConsoleRows);
  }

  static void SetConfigText(int offset, const std::string& s) {
    DoorSession.BbsConfig.Bytes[offset] = static_cast<uint8_t>(s.size());
    std::memcpy(DoorSession.BbsConfig.Bytes + offset + 1, s.data(), s.size());
  }

  static void SetDoorText(int offset, const std::string& s) {
    DoorSession.DoorInfo.Bytes[offset] = static_cast<uint8_t>(s.size());
    std::memcpy(DoorSession.DoorInfo.Bytes + offset + 1, s.data(), s.size());
  }

  // Macro k, 1 to 20.
  static void SetMacro(int k, const std::string& s) { SetConfigText(kCfgMacros + (k - 1) * 66, s); }

  static void SetAllowance(int32_t seconds) { SetRecordInt32(DoorSession.DoorInfo.Bytes, kDiTimeAllowance, seconds); }
  static int32_t Allowance() { return RecordInt32(DoorSession.DoorInfo.Bytes, kDiTimeAllowance); }

  // Runs body; the exit code when the program ended inside it.
  template <typename F>
  static std::optional<int> Ends(F body) {
    try {
      body();
    } catch (const pc::dos::HaltRequest& h) {
      return h.code;
    }
    return std::nullopt;
  }

  static uint8_t AttrAt(int row, int col) { return pc::screen::Cell(row, col) >> 8; }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The door information file the door wrote back, if it did.
  std::optional<std::string> DoorFile() const { return ReadFile(Path("VRDOOR.1")); }
  std::optional<std::string> CaptureFile() const { return ReadFile(Path("VRCAP1.CAP")); }

  std::string dir_;

 private:
  test_support::FakePortInstaller fakePort_;
};

}  // namespace input_test
