/*
 * Plays the caller, the sysop and the clock for a door under test, all on one thread and without
 * real devices. A target calls PowerOnOnce, then StartSession, then Script, runs the door's code
 * through Run and finishes with EndSession. One Line record holds the script, the bytes waiting
 * for the door and what the door sent; the fake port functions and the poll hook both work on it.
 * Each poll of an active session either delivers one script event or moves the clock one tick.
 */
#include "tests/fuzz/fuzz_door.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "doorkit/ansi.h"
#include "doorkit/capture.h"
#include "doorkit/door_session.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "doorkit/status.h"
#include "platform/bios/bios.h"
#include "platform/clock/clock.h"
#include "platform/clock/events.h"
#include "platform/console/console.h"
#include "platform/screen/screen.h"
#include "serial/port.h"
#include "tests/support/door_test_support.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "video/video.h"

namespace fuzz {
namespace {

constexpr uint32_t kNoonTicks = 786520;
// Sent text stops growing here while the count goes on: after 70000 bytes the string holds 65536
// and SentCount gives 70000.
constexpr size_t kSentKept = 64 * 1024;
constexpr uint8_t kAltX = 45;
constexpr uint8_t kEsc = 27;

std::string gRoot;

struct Line {
  bool active = false;
  bool callerOnly = false;
  Input script;
  std::deque<uint8_t> incoming;
  int silence = 0;
  bool carrier = true;
  // Guards against re-entry: OnPoll itself tests the keyboard, which is a poll point too.
  bool inPoll = false;
  std::string sent;
  size_t sentCount = 0;
  PortRecord port{};
};

Line& L() {
  static Line l;
  return l;
}

// The script has run out: the caller hangs up; in a local session the
// sysop ends the door.
void EndOfScript() {
  // In a local session every later idle poll gets here again, so a door that swallows one Alt-X is
  // given another.
  if (DoorFlag(kDiLocalFlag)) {
    pc::console::PushKey(0, kAltX);
  } else {
    L().carrier = false;
  }
}

// Takes two bytes, kind first. Bytes 13 and 3 give kind 5 (13 % 8) and a silence of 3 ticks; a
// lone last byte gets value 0.
void DeliverNext() {
  Line& l = L();
  uint8_t kind = l.script.Byte() % 8;
  uint8_t value = l.script.Byte();
  // Kind 0 falls to the default case, so the value arrives as a caller's byte instead of a key.
  if (l.callerOnly && (kind == 3 || kind == 4)) kind = 0;
  switch (kind) {
    case 3: pc::console::PushKey(value, 0); break;
    case 4: pc::console::PushKey(0, value); break;
    case 5: l.silence = value; break;
    case 6:
      l.incoming.push_back(kEsc);
      l.incoming.push_back(value);
      break;
    case 7: l.carrier = false; break;
    default: l.incoming.push_back(value); break;
  }
}

// Runs at every poll point of the machine. Something arrives when the door
// has taken everything before it; otherwise a tick passes, so that a door
// that keeps polling always sees time go by.
void OnPoll() {
  Line& l = L();
  if (!l.active || l.inPoll) return;
  l.inPoll = true;
  const bool idle = l.incoming.empty() && !pc::console::KeyPressed();
  // A silence of 3 takes three polls of one tick each; the poll after them delivers the next
  // event. With the script used up, the third poll already ends it.
  if (idle && l.silence == 0 && l.script.n > 0) {
    DeliverNext();
  } else {
    if (l.silence > 0) --l.silence;
    if (idle && l.silence == 0 && l.script.n == 0) EndOfScript();
    pc::clock::AdvanceTicks(1);
  }
  l.inPoll = false;
}

// Polls before it looks, so a byte delivered by this very call is seen at once, and a loop that
// tests only the line still sees time pass.
bool FakeCharReady(PortRecord*) {
  OnPoll();
  return !L().incoming.empty();
}

// An empty queue must be caught first, since front and pop_front on an empty deque are undefined;
// the door gets 0xFF and an error code.
void FakeGetChar(PortRecord*, uint8_t& ch) {
  AsyncError = 0;
  if (L().incoming.empty()) {
    ch = 0xFF;
    AsyncError = 2922;
    return;
  }
  ch = L().incoming.front();
  L().incoming.pop_front();
}

void FakePutChar(PortRecord*, uint8_t ch) {
  Line& l = L();
  if (l.sent.size() < kSentKept) l.sent.push_back(static_cast<char>(ch));
  ++l.sentCount;
}

// The values differ only in bit 7 (0x80), carrier detect in a UART's modem status register; the
// other signals stay up after a hang-up.
uint8_t FakeModemStatus(PortRecord*) { return L().carrier ? 0xB0 : 0x30; }

// Output never appears to be queued, so no wait for it to drain can hold up a run.
void FakeBufferStatus(PortRecord*, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
  inFree = outFree = 1000;
  inUsed = outUsed = 0;
}

void FakeClosePort(PortRecord*& p) { p = nullptr; }
void FakeReportError(PortRecord*, uint16_t code) { AsyncError = code; }

// Writes a length byte and then the text: "ANS" puts 3 at offset and the letters at offset + 1 to
// offset + 3. Nothing is checked here, so the caller must pass text that fits the field and 255
// bytes.
void SetText(uint8_t* record, int offset, const std::string& s) {
  record[offset] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), record + offset + 1);  // counted, no terminator
}

void RemoveRoot() {
  std::error_code ec;
  if (!gRoot.empty()) std::filesystem::remove_all(gRoot, ec);
}

}  // namespace

const std::string& BbsRoot() { return gRoot; }

void PowerOnOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  // A memory file system where there is one: the door's exit syncs the file
  // it writes, which costs nothing there.
  gRoot = test_support::MakeTempDir("vireo-fuzz", test_support::MemoryTempRoot());
  std::atexit(RemoveRoot);
  mkdir((gRoot + "/DOORS").c_str(), 0755);
  mkdir((gRoot + "/CAP").c_str(), 0755);
  setenv("VIREO_DRIVE_C", gRoot.c_str(), 1);
  setenv("VIREO_CONSOLE", "none", 1);
  setenv("VIREO_AUDIO", "none", 1);

  pc::clock::UseManualClock(kNoonTicks);
  pc::events::MarkForeground();
  // The hook stays in place for the whole process, but does nothing until Script makes the line
  // active.
  pc::events::SetForegroundPollHook(&OnPoll);
  pc::dos::ResetHeap(600000);
}

// Bit 0 is inverted, so an exhausted input gives a plain ANSI session with the cursor at 1,1. A
// column byte of 85 gives 1 + 5 = 6.
SessionSetup SetupFrom(Input& in) {
  SessionSetup s;
  uint8_t flags = in.Byte();
  s.ansi = !(flags & 1);
  s.statusBar = flags & 2;
  s.local = flags & 4;
  s.capture = flags & 8;
  s.colourLock = flags & 16;
  s.outCol = static_cast<uint8_t>(1 + in.Byte() % 80);
  s.outRow = static_cast<uint8_t>(1 + in.Byte() % 25);
  // With the bar shown the text window starts at row 3, so the cursor may not begin above it.
  if (s.statusBar && s.outRow < 3) s.outRow = 3;
  return s;
}

void StartSession(const SessionSetup& s) {
  Line& l = L();
  // Goes first, so that polls during the set-up neither play the previous script nor move the
  // clock.
  l.active = false;
  l.incoming.clear();
  l.script = Input{};
  l.silence = 0;
  l.carrier = true;
  l.sent.clear();
  l.sentCount = 0;
  l.port.MsrShadow = 0xB0;
  l.port.OutCount = 0;
  l.port.InCount = 0;

  // Otherwise DoorInfoFile could return what an earlier session's exit wrote.
  unlink((gRoot + "/DOORS/VRDOOR.1").c_str());
  test_support::PowerOnTestMachine(kNoonTicks);

  ResetDoorKit();
  SetText(DoorSession.BbsConfig.Bytes, kCfgDoorDirectory, "C:\\DOORS");
  SetText(DoorSession.BbsConfig.Bytes, kCfgCaptureDirectory, "C:\\CAP");
  DoorSession.BbsConfig.Bytes[kCfgPortNumber] = 1;
  DoorSession.BbsConfig.Bytes[kCfgBarForeground] = 15;
  DoorSession.BbsConfig.Bytes[kCfgBarBackground] = 1;
  DoorSession.BbsConfig.Bytes[kCfgBarPagedForeground] = 14;
  DoorSession.BbsConfig.Bytes[kCfgColourLock] = s.colourLock ? 1 : 0;
  SetText(DoorSession.DoorInfo.Bytes, kDiCallerName, "Fuzz Caller");
  SetText(DoorSession.DoorInfo.Bytes, kDiGraphics, s.ansi ? "ANS" : "ASC");
  SetRecordInt32(DoorSession.DoorInfo.Bytes, kDiTimeAllowance, 3600);
  SetRecordInt32(DoorSession.DoorInfo.Bytes, kDiBaudRate, 38400);
  SetDoorFlag(kDiLocalFlag, s.local);

  DoorSession.NodeNumber = 1;
  DoorSession.BbsDir = "C:\\";
  DoorSession.GraphicsMode = s.ansi ? "ANS" : "ASC";
  DoorSession.OutCol = s.outCol;
  DoorSession.OutRow = s.outRow;
  DoorSession.SessionStartTicks = DoorSession.LastKeyTicks = DoorSession.LastStatusTicks = TickCount();

  PortOperations.CharReady = FakeCharReady;
  PortOperations.GetChar = FakeGetChar;
  PortOperations.PutChar = FakePutChar;
  PortOperations.GetModemStatus = FakeModemStatus;
  PortOperations.GetBufferStatus = FakeBufferStatus;
  PortOperations.ClosePort = FakeClosePort;
  PortOperations.ReportError = FakeReportError;
  DoorSession.DoorPort = s.local ? nullptr : &l.port;

  unlink((gRoot + "/CAP/VRCAP1.CAP").c_str());
  if (s.capture) {
    SetDoorFlag(kDiCaptureFlag, true);
    OpenCapture();
  }
  if (s.statusBar) {
    SetDoorFlag(kDiStatusBarFlag, true);
    pc::console::Window(1, 3, 80, DoorSession.ConsoleRows);
    DrawStatusBar(StatusBarMode::kEmpty);
    DrawStatusBar(StatusBarMode::kWhole);
  }
}

// Longer text is cut to the field's room. Call it after StartSession, which resets the records.
void SetMacro(int k, const std::string& text) {
  SetText(DoorSession.BbsConfig.Bytes, MacroOffset(k), text.substr(0, kCfgMacroRoom));
}

// Only the pointer and length are kept, so the input bytes must outlive the session.
void Script(Input events, bool callerOnly) {
  Line& l = L();
  l.script = events;
  l.callerOnly = callerOnly;
  l.active = true;
}

void EndSession(bool doorExitRan) {
  L().active = false;
  if (!doorExitRan && DoorFlag(kDiCaptureFlag)) {
    // Closing a file that is not open is a run-time error of its own; that
    // only means nothing was left open.
    Run([] { CloseCapture(); });
  }
  // Keys the door left unread must not reach the next input's session.
  pc::console::ClearKeys();
}

const std::string& Sent() { return L().sent; }
size_t SentCount() { return L().sentCount; }

std::string ReadHostFile(const std::string& path) { return test_support::ReadFile(path); }

void WriteHostFile(const std::string& path, const std::string& data) { test_support::WriteFile(path, data); }

std::string DoorInfoFile() { return ReadHostFile(gRoot + "/DOORS/VRDOOR.1"); }

}  // namespace fuzz
