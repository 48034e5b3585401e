// Door start-up: the command line, SYSTEM, the node's two records, the
// capture file, the caller's port, the console window and the status bar.
// Everything that goes wrong is shown on the local console only.
#include <cstring>
#include <string>

#include "doorkit/capture.h"
#include "doorkit/helpers.h"
#include "doorkit/session.h"
#include "doorkit/status.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "serial/port.h"
#include "serial/tick_timer.h"

namespace {

constexpr uint8_t kFatalMark = 0xFE;
constexpr size_t kArgumentRoom = 80;
constexpr uint16_t kKeepModemUpOptions = kOptRestoreState | kOptDropModemLines;

Text Marked(std::string_view message) {
  Text t;
  t.push_back(kFatalMark);
  t.append(message);
  return t;
}

// Reads the first record of a record file; a file shorter than one record
// is the read-past-end stop like any other failing file operation.
void ReadRecordFile(const Text& name, uint8_t mode, uint8_t* record, size_t size) {
  pc::dos::DosFile f;
  pc::dos::Check(pc::dos::Open(f, name.view(), mode));
  int read = pc::dos::ReadExact(f, record, size);
  int closed = pc::dos::Close(f);
  pc::dos::Check(read);
  pc::dos::Check(closed);
}

uint8_t PortIndexOfRecord() { return static_cast<uint8_t>(BbsConfig.Bytes[kCfgPortNumber] - 1); }

// Both openings stop the same way: one line, no banner, exit code 0.
void StopUnlessOpened() {
  LastPortError = AsyncError;
  if (LastPortError == 0) return;
  pc::console::WriteLn((Marked(" Failed to open port: ") + NumToText(LastPortError)).view());
  pc::dos::Halt(0);
}

void RaiseModemLines() {
  ClearPortOptions(DoorPort, kKeepModemUpOptions);
  SetDTR(DoorPort, true);
  SetRTS(DoorPort, true);
}

void OpenFirstPort() {
  DoorPort = nullptr;
  DoorPortIndex = PortIndexOfRecord();
  uint16_t base = static_cast<uint16_t>(TextToNum(ConfigText(kCfgBaseText, kCfgBaseTextRoom)));
  uint8_t vector = static_cast<uint8_t>(TextToNum(ConfigText(kCfgVectorText, kCfgVectorTextRoom)));
  PortOperations.SetPortResources(DoorPortIndex, base, BbsConfig.Bytes[kCfgPortIrq], vector);
  PortOperations.OpenPort(DoorPort, DoorPortIndex, 2148, 4096);
  StopUnlessOpened();
  RaiseModemLines();
  OpenDoorPort();
}

void SetSessionWindow() {
  int top = DoorFlag(kDiStatusBarFlag) ? 3 : 1;
  pc::console::Window(1, top, 80, ConsoleRows);
}

}  // namespace

void FatalError(const Text& message) {
  pc::console::ClrScr();
  pc::console::WriteLn(kDoorKitBanner);
  pc::console::WriteLn(std::string(75, '-'));
  pc::console::WriteLn(message.view());
  pc::dos::Halt(0);
}

void OpenDoorPort() {
  if (DoorFlag(kDiLocalFlag)) return;
  if (DoorPort != nullptr) PortOperations.ClosePort(DoorPort);
  DoorPortIndex = PortIndexOfRecord();
  PortOperations.OpenPort(DoorPort, DoorPortIndex, 1000, 1000);
  StopUnlessOpened();
  PortOperations.SetLineParams(DoorPort, RecordInt32(DoorInfo.Bytes, kDiBaudRate), 0, 8, 1);
  RaiseModemLines();
}

void DoorStart() {
  SessionStartTicks = TickCount();

  if (pc::dos::ParamCount() < 1) FatalError("Usage  : DOORNAME <Node Number>");
  Text argument(static_cast<uint8_t>(kArgumentRoom));
  argument = pc::dos::ParamStr(1);
  int32_t node = 0;
  if (!TextToNumChecked(argument, node) || node < 1 || node > 255)
    FatalError(Marked(" Invalid Node Number!"));
  NodeNumber = static_cast<uint8_t>(node);

  BbsDir = pc::dos::GetEnv("SYSTEM");
  if (!BbsDir.empty() && BbsDir.back() != '\\') BbsDir += '\\';
  if (BbsDir.empty())
    FatalError(Marked(" You Must have enviroment SYSTEM set to point to your bbs path!\r\n") +
               Marked(" Example: SET SYSTEM=C:\\BBS\\"));

  // BbsDir keeps 80 characters of SYSTEM; cut, it names another directory
  // (or none), and its CONFIG file is not this node's.
  std::string wholeDir = pc::dos::GetEnvWhole("SYSTEM");
  if (wholeDir.back() != '\\') wholeDir += '\\';
  if (BbsDir != wholeDir)
    RefuseFileName("configuration file", wholeDir + "CONFIG." + NumToText(NodeNumber).str(),
                   "SYSTEM and its closing \"\\\" take " + std::to_string(wholeDir.size()) +
                       " characters, and the door keeps " + std::to_string(BbsDir.capacity()) +
                       "; cut, it would name another directory");

  Text configName = ConfigFileName();
  if (!FileExists(configName))
    FatalError(Marked(" File Not Found: ") + UpperCase(BbsDir) + "CONFIG." + NumToText(NodeNumber));
  std::memset(BbsConfig.Bytes, 0, sizeof BbsConfig.Bytes);
  ReadRecordFile(configName, pc::dos::kOpenReadWriteDenyNone, BbsConfig.Bytes, kBbsConfigSize);

  Text doorName = DoorInfoFileName();
  if (!FileExists(doorName))
    FatalError(Marked(" File Not Found: ") + UpperCase(DoorDirectory()) + "\\VRDOOR." +
               NumToText(NodeNumber));
  ReadRecordFile(doorName, pc::dos::kOpenReadWrite, DoorInfo.Bytes, kDoorInfoSize);

  if (DoorFlag(kDiCaptureFlag)) OpenCapture();
  if (!DoorFlag(kDiLocalFlag)) OpenFirstPort();

  GraphicsMode = DoorText(kDiGraphics, kDiGraphicsRoom) == "ANS" ? "ANS" : "ASC";

  OutCol = static_cast<uint8_t>(pc::console::WhereX());
  OutRow = static_cast<uint8_t>(pc::console::WhereY());
  ConsoleRows = static_cast<uint8_t>(pc::console::WindowBottom());
  SetSessionWindow();

  LastStatusTicks = TickCount();
  LastKeyTicks = TickCount();
  TimeWarned = false;

  if (DoorFlag(kDiStatusBarFlag)) {
    DrawStatusBar(4);
    DrawStatusBar(1);
    pc::console::GotoXY(OutCol, OutRow - 2);
  } else {
    pc::console::GotoXY(OutCol, OutRow - 1);
    pc::console::WriteLn();
  }
}
