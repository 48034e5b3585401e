// Key input. One poll: carrier, at most one byte from the caller, at most
// one key from the local keyboard (the sysop's keys act at once), then the
// door's clocks. Every regular end of the door that starts here (carrier
// lost, time used up, inactivity, Alt-H, Alt-X) is DoorExit and Halt(0).
#include "doorkit/keys.h"

#include <string_view>

#include "doorkit/capture.h"
#include "doorkit/chat.h"
#include "doorkit/door_session.h"
#include "doorkit/helpers.h"
#include "doorkit/output.h"
#include "doorkit/status.h"
#include "platform/clock/events.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/screen/scan_codes.h"
#include "serial/port.h"
#include "serial/tick_timer.h"

KeyInputRecord KeyInput;

void ResetKeyInput() { KeyInput = KeyInputRecord{}; }

namespace {

using pc::screen::kScanCtrlF10, pc::screen::kScanF1, pc::screen::kScanF10, pc::screen::kScanShiftF1;
using pc::screen::kScanDown, pc::screen::kScanEnd, pc::screen::kScanHome, pc::screen::kScanLeft, pc::screen::kScanRight,
    pc::screen::kScanUp;
using pc::screen::kScanPgDn, pc::screen::kScanPgUp;

constexpr uint8_t kEsc = 27;

// Alt and a letter: the letter key's scan code.
constexpr uint8_t AltKey(char letter) { return pc::screen::PrintableScan(static_cast<uint8_t>(letter)); }

// How long the bytes after a caller's ESC are waited for, each: one second
// of machine time. A caller who sends a lone ESC (or hangs up right after
// it) must not leave the door waiting for ever.
constexpr int32_t kEscapeByteTicks = 19;

// A direction comes from the caller as an ESC sequence and from the sysop
// as a cursor key.
struct DirectionRow {
  std::string_view bytes;  // what follows the caller's ESC
  uint8_t scan;            // the local key
  bool* flag;
};

constexpr DirectionRow kDirections[] = {
    {"[A", kScanUp, &KeyInput.KeyUp},       {"[B", kScanDown, &KeyInput.KeyDown}, {"[D", kScanLeft, &KeyInput.KeyLeft},
    {"[C", kScanRight, &KeyInput.KeyRight}, {"[H", kScanHome, &KeyInput.KeyHome}, {"[K", kScanEnd, &KeyInput.KeyEnd},
};

[[noreturn]] void EndDoor() {
  DoorExit();
  pc::dos::Halt(0);
}

bool IsLocal() { return DoorFlag(kDiLocalFlag); }

// Ticks from start to now; the count starts again from 0 at midnight.
int32_t TicksSince(uint32_t start) {
  int32_t d = static_cast<int32_t>(TickCount() - start);
  if (d < 0) d += TicksPerDay;
  return d;
}

// The next byte of an ESC sequence. Each empty pass tells the machine when
// the wait ends, so it sleeps until then or until a byte or a hang-up.
bool NextEscapeByte(uint8_t& b) {
  const uint32_t start = TickCount();
  for (;;) {
    if (PortOperations.CharReady(DoorSession.DoorPort)) {
      PortOperations.GetChar(DoorSession.DoorPort, b);
      return true;
    }
    if (!CarrierDetect(DoorSession.DoorPort)) CarrierLost();
    if (TicksSince(start) >= kEscapeByteTicks) return false;
    pc::events::WakeBy((start + kEscapeByteTicks) % TicksPerDay);
  }
}

// The two bytes after a caller's ESC, used up whatever they are; a cursor
// key sets its direction flag.
void ReadEscapeSequence() {
  char tail[2];
  for (char& c : tail) {
    uint8_t b = 0;
    if (!NextEscapeByte(b)) return;
    c = static_cast<char>(b);
  }
  const std::string_view seen(tail, 2);
  for (const DirectionRow& row : kDirections) {
    if (row.bytes == seen) *row.flag = true;
  }
}

void FlagsRedraw() {
  if (DoorFlag(kDiStatusBarFlag)) DrawStatusBar(StatusBarMode::kFlags);
}

void ToggleDoorFlag(int offset) {
  Toggle(DoorSession.DoorInfo.Bytes[offset]);
  FlagsRedraw();
}

// ---- sysop keys -------------------------------------------------------------

void ChatKey(uint8_t) {
  KeyInput.SysopBreak = true;
  KeyInput.ChatActive = !KeyInput.ChatActive;
  SysopChat();
  // The chat's own polls cleared it.
  KeyInput.SysopBreak = true;
}

void MoreTimeKey(uint8_t) { AdjustTime(300); }
void LessTimeKey(uint8_t) { AdjustTime(-300); }

// Shift-F1..F10 send macros 1 to 10, Ctrl-F1..F10 macros 11 to 20.
void MacroKey(uint8_t scan) {
  const int k = scan - kScanShiftF1 + 1;
  WriteColour(ConfigText(MacroOffset(k), kCfgMacroRoom));
  KeyInput.SysopBreak = true;
}

void GraphicsKey(uint8_t) {
  DoorSession.GraphicsMode = DoorSession.GraphicsMode == "ANS" ? "ASC" : "ANS";
  FlagsRedraw();
}

void SFlagKey(uint8_t) { ToggleDoorFlag(kDiSFlag); }
void FFlagKey(uint8_t) { ToggleDoorFlag(kDiFFlag); }
void CFlagKey(uint8_t) { ToggleDoorFlag(kDiCFlag); }

void CaptureKey(uint8_t) {
  Toggle(DoorSession.DoorInfo.Bytes[kDiCaptureFlag]);
  if (DoorFlag(kDiCaptureFlag)) {
    OpenCapture();
  } else {
    CloseCapture();
  }
  FlagsRedraw();
}

void ExitKey(uint8_t) { EndDoor(); }

void StatusBarKey(uint8_t) {
  if (DoorFlag(kDiStatusBarFlag)) {
    HideStatusBar();
  } else {
    ShowStatusBar();
  }
}

struct SysopKeyRow {
  uint8_t first, last;  // scan codes
  void (*action)(uint8_t scan);
};

constexpr SysopKeyRow kSysopKeys[] = {
    {kScanF1, kScanF1, ChatKey},
    {kScanPgUp, kScanPgUp, MoreTimeKey},
    {kScanPgDn, kScanPgDn, LessTimeKey},
    {kScanShiftF1, kScanCtrlF10, MacroKey},  // Shift-F1 to Shift-F10, then Ctrl-F1 to Ctrl-F10
    {AltKey('a'), AltKey('a'), GraphicsKey},
    {AltKey('s'), AltKey('s'), SFlagKey},
    {AltKey('f'), AltKey('f'), FFlagKey},
    {AltKey('c'), AltKey('c'), CFlagKey},
    {AltKey('q'), AltKey('q'), CaptureKey},
    {AltKey('h'), AltKey('h'), ExitKey},
    {AltKey('x'), AltKey('x'), ExitKey},
    {kScanF10, kScanF10, StatusBarKey},
};

void SysopKey(uint8_t scan) {
  for (const DirectionRow& row : kDirections) {
    if (row.scan == scan) {
      *row.flag = true;
      return;
    }
  }
  for (const SysopKeyRow& row : kSysopKeys) {
    if (scan >= row.first && scan <= row.last) {
      row.action(scan);
      return;
    }
  }
}

}  // namespace

bool CallerOnLine() { return IsLocal() || CarrierDetect(DoorSession.DoorPort); }

void CarrierLost() {
  SetDoorFlag(kDiCarrierLostFlag, true);
  EndDoor();
}

uint8_t GetKey() {
  KeyInput.KeyUp = KeyInput.KeyDown = KeyInput.KeyLeft = KeyInput.KeyRight = KeyInput.KeyHome = KeyInput.KeyEnd = false;
  KeyInput.SysopBreak = false;
  uint8_t key = 0;
  bool took = false;

  if (!CallerOnLine()) CarrierLost();
  if (!IsLocal()) {
    if (PortOperations.CharReady(DoorSession.DoorPort)) {
      PortOperations.GetChar(DoorSession.DoorPort, key);
      took = true;
      KeyInput.LastKeyLocal = false;
      if (key == kEsc) ReadEscapeSequence();
    }
  }

  if (pc::console::KeyPressed()) {
    key = pc::console::ReadKey();
    took = true;
    KeyInput.LastKeyLocal = true;
    if (key == kEsc && KeyInput.ChatActive) {
      KeyInput.SysopBreak = true;
      KeyInput.ChatActive = false;
      SysopChat();
    } else if (key == 0 && pc::console::KeyPressed()) {
      SysopKey(pc::console::ReadKey());
      key = 0;
    }
  }

  if (key != 0) DoorSession.LastKeyTicks = TickCount();
  CheckDoorClocks();
  // More may be waiting after a key; only a poll that found nothing waits.
  if (!took) WaitForDoorClocks();
  return key;
}
