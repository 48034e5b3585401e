// Door start-up: the command line, SYSTEM, the node's two records, the
// capture file, the caller's port, the console window and the status bar.
// Everything that goes wrong is shown on the local console only, and
// written to the sysop's log as one line that says what caused it.
#include <cstdlib>
#include <cstring>
#include <string>

#include "doorkit/capture.h"
#include "doorkit/door_session.h"
#include "doorkit/helpers.h"
#include "doorkit/status.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/report.h"
#include "platform/screen/screen.h"
#include "platform/settings/settings.h"
#include "serial/port.h"
#include "serial/tick_timer.h"

namespace {

// Marked puts this byte before a message for the console; LogStartupError takes it out again for
// the log.
constexpr uint8_t kFatalMark = 0xFE;
constexpr size_t kArgumentRoom = 80;
constexpr uint16_t kKeepModemUpOptions = kOptRestoreState | kOptDropModemLines;

Text Marked(std::string_view message) {
  Text t;
  t.push_back(kFatalMark);
  t.append(message);
  return t;
}

// The log's line: the message as the console shows it, without the marks
// and on one line, then the cause.
void LogStartupError(const Text& message, const std::string& cause) {
  // Each mark goes together with the space after it, so a marked " Failed to open port: 8906" is
  // logged as "Failed to open port: 8906", followed by the cause in brackets.
  std::string line;
  std::string_view text = message.view();
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == kFatalMark) {
      if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
    } else if (c == '\r') {
    } else if (c == '\n') {
      // CR is dropped and LF becomes one space, so the two-line SYSTEM message is logged as
      // "...bbs path! Example: ...".
      line += ' ';
    } else {
      line += c < 0x80 ? std::string(1, static_cast<char>(c)) : pc::screen::Cp437ToUtf8(c);
    }
  }
  pc::dos::ErrorLine(line + " (" + cause + ")");
}

// The log line has to come first, because FatalError ends the program.
[[noreturn]] void StartupFailure(const Text& message, const std::string& cause) {
  LogStartupError(message, cause);
  FatalError(message);
}

// Reads DoorPortIndex for the port's name, so the index must be set before the open that failed.
// The index counts from 0: index 0 is COM1, and its setting is VIREO_COM1.
std::string PortErrorCause(uint16_t error) {
  std::string com = "COM" + std::to_string(DoorSession.DoorPortIndex + 1);
  if (DoorSession.DoorPortIndex > 7)
    return "the configuration's port number is " + std::to_string(DoorSession.DoorPortIndex + 1) + ", not 1 to 8";
  switch (error) {
    case 8906: {
      std::string variable = "VIREO_" + com;
      return com + ": no UART at its address" + (pc::settings::Get(variable) ? "" : "; " + variable + " is not set");
    }
    case 2900: return com + ": four ports are open already";
    case 8901: return com + ": a buffer size outside 10 to 65521";
    case 8: return com + ": no memory for its buffers";
    default: return com + ": serial error " + std::to_string(error);
  }
}

// Reads the first record of a record file; a file shorter than one record
// is the read-past-end stop like any other failing file operation.
void ReadRecordFile(const Text& name, uint8_t mode, uint8_t* record, size_t size) {
  pc::dos::DosFile f;
  pc::dos::Check(pc::dos::Open(f, name.view(), mode));
  int read = pc::dos::ReadExact(f, record, size);
  // Closed before either result is checked, so a failed read does not skip the close; the read's
  // result is then checked first.
  int closed = pc::dos::Close(f);
  pc::dos::Check(read);
  pc::dos::Check(closed);
}

// The record numbers ports from 1 and the session from 0, so a byte of 2 gives index 1. A byte of
// 0 wraps to 255, which falls under PortErrorCause's test for indexes above 7.
uint8_t PortIndexOfRecord() { return static_cast<uint8_t>(DoorSession.BbsConfig.Bytes[kCfgPortNumber] - 1); }

// Both openings stop the same way: one line, no banner, exit code 0.
void StopUnlessOpened() {
  // AsyncError holds the outcome of the open just made, so this must be called directly after
  // OpenPort, before another port operation.
  DoorSession.LastPortError = AsyncError;
  if (DoorSession.LastPortError == 0) return;
  Text message = Marked(" Failed to open port: ") + NumToText(DoorSession.LastPortError);
  LogStartupError(message, PortErrorCause(DoorSession.LastPortError));
  pc::console::WriteLn(message.view());
  pc::dos::Halt(0);
}

// Works on the port that is open now. OpenDoorPort replaces the port OpenFirstPort opened, so each
// of them calls this after its own open.
void RaiseModemLines() {
  ClearPortOptions(DoorSession.DoorPort, kKeepModemUpOptions);
  SetDTR(DoorSession.DoorPort, true);
  SetRTS(DoorSession.DoorPort, true);
}

void OpenFirstPort() {
  DoorSession.DoorPort = nullptr;
  DoorSession.DoorPortIndex = PortIndexOfRecord();
  uint16_t base = static_cast<uint16_t>(TextToNum(ConfigText(kCfgBaseText, kCfgBaseTextRoom)));
  uint8_t vector = static_cast<uint8_t>(TextToNum(ConfigText(kCfgVectorText, kCfgVectorTextRoom)));
  // The record's base, IRQ and vector are set before the first open; OpenDoorPort does not set
  // them again and relies on this call.
  PortOperations.SetPortResources(DoorSession.DoorPortIndex, base, DoorSession.BbsConfig.Bytes[kCfgPortIrq], vector);
  PortOperations.OpenPort(DoorSession.DoorPort, DoorSession.DoorPortIndex, 2148, 4096);
  StopUnlessOpened();
  RaiseModemLines();
  // DoorPort is now set, so this closes the port just opened and opens the same index again with
  // 1000 and 1000, then sets the caller's baud rate.
  OpenDoorPort();
}

// With the bar shown, the window starts at row 3 and leaves rows 1 and 2 to it. ConsoleRows must
// already hold the console's height.
void SetSessionWindow() {
  int top = DoorFlag(kDiStatusBarFlag) ? 3 : 1;
  pc::console::Window(1, top, 80, DoorSession.ConsoleRows);
}

}  // namespace

void FatalError(const Text& message) {
  pc::console::ClrScr();
  pc::console::WriteLn(kDoorKitBanner);
  pc::console::WriteLn(std::string(75, '-'));
  pc::console::WriteLn(message.view());
  pc::dos::Halt(0);
}

// Does nothing for a local session. Otherwise it closes a port that is still open and takes the
// index from the configuration record again, so it can be called repeatedly.
void OpenDoorPort() {
  if (DoorFlag(kDiLocalFlag)) return;
  if (DoorSession.DoorPort != nullptr) PortOperations.ClosePort(DoorSession.DoorPort);
  DoorSession.DoorPortIndex = PortIndexOfRecord();
  PortOperations.OpenPort(DoorSession.DoorPort, DoorSession.DoorPortIndex, 1000, 1000);
  StopUnlessOpened();
  PortOperations.SetLineParams(DoorSession.DoorPort, RecordInt32(DoorSession.DoorInfo.Bytes, kDiBaudRate), 0, 8, 1);
  RaiseModemLines();
}

// The order matters: the node number and SYSTEM name the configuration file, its record names the
// door information file, and the flags in that one decide on the capture file, the port and the
// bar.
void DoorStart() {
  ResetDoorKit();
  // TimeLeft counts from here, so the time spent on the files and the port below comes off the
  // caller's allowance.
  DoorSession.SessionStartTicks = TickCount();

  if (pc::dos::ParamCount() < 1)
    StartupFailure("Usage  : DOORNAME <Node Number>", "no node number on the command line");
  Text argument(static_cast<uint8_t>(kArgumentRoom));
  argument = pc::dos::ParamStr(1);
  int32_t node = 0;
  // The range is tested before the cast to a byte, where 256 would turn into node 0.
  if (!TextToNumChecked(argument, node) || node < 1 || node > 255)
    StartupFailure(Marked(" Invalid Node Number!"),
                   "the command line gives \"" + argument.str() + "\"; a node is 1 to 255");
  DoorSession.NodeNumber = static_cast<uint8_t>(node);

  DoorSession.BbsDir = pc::dos::GetEnv("SYSTEM");
  // ConfigFileName appends "CONFIG." directly, so the directory must end in a backslash: C:\BBS
  // and node 3 give C:\BBS\CONFIG.3. An empty value is left empty for the test below.
  if (!DoorSession.BbsDir.empty() && DoorSession.BbsDir.back() != '\\') DoorSession.BbsDir += '\\';
  if (DoorSession.BbsDir.empty())
    StartupFailure(Marked(" You Must have enviroment SYSTEM set to point to your bbs path!\r\n") +
                       Marked(" Example: SET SYSTEM=C:\\BBS\\"),
                   std::getenv("SYSTEM") ? "SYSTEM is empty" : "SYSTEM is not set");

  // BbsDir keeps 80 characters of SYSTEM; cut, it names another directory
  // (or none), and its CONFIG file is not this node's.
  std::string wholeDir = pc::dos::GetEnvWhole("SYSTEM");
  if (wholeDir.back() != '\\') wholeDir += '\\';
  // An 80-character SYSTEM without a closing backslash needs 81 and is refused; one of 79 just
  // fits.
  if (DoorSession.BbsDir != wholeDir)
    RefuseFileName("configuration file", wholeDir + "CONFIG." + NumToText(DoorSession.NodeNumber).str(),
                   "SYSTEM and its closing \"\\\" take " + std::to_string(wholeDir.size()) +
                       " characters, and the door keeps " + std::to_string(DoorSession.BbsDir.capacity()) +
                       "; cut, it would name another directory");

  Text configName = ConfigFileName();
  if (!FileExists(configName))
    StartupFailure(
        Marked(" File Not Found: ") + UpperCase(DoorSession.BbsDir) + "CONFIG." + NumToText(DoorSession.NodeNumber),
        pc::dos::DescribeHostPath(configName.view()));
  std::memset(DoorSession.BbsConfig.Bytes, 0, sizeof DoorSession.BbsConfig.Bytes);
  ReadRecordFile(configName, pc::dos::kOpenReadWriteDenyNone, DoorSession.BbsConfig.Bytes, kBbsConfigSize);

  // Needs the configuration record read above, which holds the door directory.
  Text doorName = DoorInfoFileName();
  if (!FileExists(doorName))
    StartupFailure(
        Marked(" File Not Found: ") + UpperCase(DoorDirectory()) + "\\VRDOOR." + NumToText(DoorSession.NodeNumber),
        pc::dos::DescribeHostPath(doorName.view()));
  ReadRecordFile(doorName, pc::dos::kOpenReadWrite, DoorSession.DoorInfo.Bytes, kDoorInfoSize);

  if (DoorFlag(kDiCaptureFlag)) OpenCapture();
  if (!DoorFlag(kDiLocalFlag)) OpenFirstPort();

  // Any value other than exactly "ANS", an empty one included, selects "ASC".
  DoorSession.GraphicsMode = DoorText(kDiGraphics, kDiGraphicsRoom) == "ANS" ? "ANS" : "ASC";

  // Cursor and window bottom are read before SetSessionWindow changes the window they are relative
  // to.
  DoorSession.OutCol = static_cast<uint8_t>(pc::console::WhereX());
  DoorSession.OutRow = static_cast<uint8_t>(pc::console::WhereY());
  DoorSession.ConsoleRows = static_cast<uint8_t>(pc::console::WindowBottom());
  SetSessionWindow();

  // The inactivity limit and the bar's refresh start counting here, after the files and port are
  // open, unlike the allowance.
  DoorSession.LastStatusTicks = TickCount();
  DoorSession.LastKeyTicks = TickCount();
  DoorSession.TimeWarned = false;

  if (DoorFlag(kDiStatusBarFlag)) {
    // The blank fill colours both rows first, since the fields drawn next leave gaps between them.
    DrawStatusBar(StatusBarMode::kEmpty);
    DrawStatusBar(StatusBarMode::kWhole);
    // Window row 1 is now screen row 3, so a cursor that was on row 10 goes to window row 8 and
    // stays where it was on the screen.
    pc::console::GotoXY(DoorSession.OutCol, DoorSession.OutRow - 2);
  } else {
    // One row up, then the line end: from row 10 the cursor goes to row 9, and WriteLn brings it
    // to the start of row 10.
    pc::console::GotoXY(DoorSession.OutCol, DoorSession.OutRow - 1);
    pc::console::WriteLn();
  }
  // Comes last because it sends the node, caller name, port number and time left, which the steps
  // above have filled in.
  PublishDoorSession();
}
