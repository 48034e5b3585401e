// The door's start-up on a node whose CONFIG and VRDOOR files hold
// anything, of any length, and a command line of any text; then, when it
// started, its exit. Start-up either stops in one of its defined ways or
// leaves a ready session, and the exit writes back exactly the record it
// read with only the time allowance changed; CONFIG is never written.
//
// Input: a mode byte (bit 0 keeps the two directory fields pointing at the
// node's directories, bit 1 opens the port through a fake device instead
// of the UART driver, bit 2 takes the node argument from the input), the
// length choices of the two files, the argument when asked for, then
// patches of three bytes (offset high, offset low, value) laid over both
// files end to end.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "doorkit/door_session.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "serial/port.h"
#include "serial/uart_driver.h"
#include "tests/fuzz/fuzz_door.h"

namespace {

constexpr int kAllowanceAt = kDiTimeAllowance;

size_t LengthFrom(uint8_t choice, size_t record, size_t step) {
  if (choice < 200) return record;
  if (choice == 255) return record - 1;
  return (choice - 200u) * step;
}

void PutText(std::string& rec, int offset, const std::string& text) {
  if (static_cast<size_t>(offset) + 1 + text.size() > rec.size()) return;
  rec[static_cast<size_t>(offset)] = static_cast<char>(text.size());
  rec.replace(static_cast<size_t>(offset) + 1, text.size(), text);
}

// A directory field must name a place inside the node, whatever else it
// says: drive C: first, and no "." so that no component climbs out.
void KeepOnDriveC(std::string& rec, int offset) {
  const size_t at = static_cast<size_t>(offset);
  if (at + 3 > rec.size()) return;
  if (static_cast<uint8_t>(rec[at]) < 2) rec[at] = 2;
  rec[at + 1] = 'C';
  rec[at + 2] = ':';
  const size_t end = std::min(rec.size(), at + 1 + static_cast<uint8_t>(rec[at]));
  for (size_t i = at + 3; i < end; ++i)
    if (rec[i] == '.') rec[i] = '_';
}

std::string Template(size_t size, bool config) {
  std::string rec(std::max<size_t>(size, config ? kBbsConfigSize : kDoorInfoSize), '\0');
  if (config) {
    PutText(rec, kCfgDoorDirectory, "C:\\DOORS");
    PutText(rec, kCfgCaptureDirectory, "C:\\CAP");
    rec[kCfgPortNumber] = 1;
    rec[kCfgBarForeground] = 15;
    rec[kCfgBarBackground] = 1;
  } else {
    PutText(rec, kDiCallerName, "Fuzz Caller");
    PutText(rec, kDiGraphics, "ANS");
    rec[kDiLocalFlag] = 1;
    rec[kAllowanceAt + 1] = 0x0E;  // 3584 seconds
  }
  rec.resize(size);
  return rec;
}

// A device that opens: the port record of the fixture's line.
PortRecord gPort{};
void FakeOpenPort(PortRecord*& p, uint8_t, uint16_t, uint16_t) {
  AsyncError = 0;
  gPort.MsrShadow = 0xB0;
  gPort.OutCount = 0;
  p = &gPort;
}
void FakeSetLineParams(PortRecord*, int32_t baud, uint8_t, uint8_t, uint8_t) {
  AsyncError = (baud != 0 && (baud < 110 || baud > 115200)) ? 18903 : 0;
}
void FakeSetModemControl(PortRecord*, bool, bool) { AsyncError = 0; }
void FakeSetPortResources(uint8_t, uint16_t, uint8_t, uint8_t) { AsyncError = 0; }
void FakeClosePort(PortRecord*& p) { p = nullptr; }
uint8_t FakeModemStatus(PortRecord*) { return 0xB0; }

PortOperationTable RealDriver() {
  static PortOperationTable table = [] {
    InitPortLayer();
    InstallUartDriver();
    return PortOperations;
  }();
  return table;
}

bool IsDefinedStop(int code) {
  switch (code) {
    case 0:    // an error block, or the port did not open
    case 2:    // file not found
    case 3:    // path not found
    case 5:    // access denied (a name that is a directory)
    case 100:  // a record file shorter than its record
      return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PowerOnOnce();
  const PortOperationTable driver = RealDriver();
  fuzz::Input in{data, size};
  const uint8_t mode = in.Byte();
  const size_t configSize = LengthFrom(in.Byte(), kBbsConfigSize, 60);
  const size_t doorSize = LengthFrom(in.Byte(), kDoorInfoSize, 30);
  static std::string argument;
  argument = (mode & 4) ? in.Bytes(in.Byte() % 100) : "1";
  if (argument.find('\0') != std::string::npos) argument.resize(argument.find('\0'));

  std::string config = Template(configSize, true);
  std::string door = Template(doorSize, false);
  const size_t total = config.size() + door.size();
  while (in.n >= 3 && total > 0) {
    const size_t at = in.Word() % total;
    const char value = static_cast<char>(in.Byte());
    (at < config.size() ? config[at] : door[at - config.size()]) = value;
  }
  if (mode & 1) {
    PutText(config, kCfgDoorDirectory, "C:\\DOORS");
    PutText(config, kCfgCaptureDirectory, "C:\\CAP");
  } else {
    KeepOnDriveC(config, kCfgDoorDirectory);
    KeepOnDriveC(config, kCfgCaptureDirectory);
  }
  fuzz::StartSession(fuzz::SessionSetup{});
  fuzz::WriteHostFile(fuzz::BbsRoot() + "/CONFIG.1", config);
  fuzz::WriteHostFile(fuzz::BbsRoot() + "/DOORS/VRDOOR.1", door);
  std::memset(DoorSession.BbsConfig.Bytes, 0, sizeof DoorSession.BbsConfig.Bytes);
  std::memset(DoorSession.DoorInfo.Bytes, 0, sizeof DoorSession.DoorInfo.Bytes);
  DoorSession.NodeNumber = 0;
  DoorSession.BbsDir.clear();
  DoorSession.DoorPort = nullptr;
  if (mode & 2) {
    PortOperations.OpenPort = FakeOpenPort;
    PortOperations.SetLineParams = FakeSetLineParams;
    PortOperations.SetModemControl = FakeSetModemControl;
    PortOperations.SetPortResources = FakeSetPortResources;
    PortOperations.ClosePort = FakeClosePort;
    PortOperations.GetModemStatus = FakeModemStatus;
  } else {
    PortOperations = driver;
  }
  setenv("SYSTEM", "C:\\", 1);
  static char program[] = "pager1";
  char* argv[] = {program, argument.data(), nullptr};
  pc::dos::SetCommandLine(2, argv);

  std::optional<int> stop = fuzz::Run([] { DoorStart(); });
  if (stop) {
    if (!IsDefinedStop(*stop)) std::fprintf(stderr, "start-up stopped with %d\n", *stop);
    FUZZ_CHECK(IsDefinedStop(*stop));
    if (PortRegistry[1] != nullptr) PortOperations.ClosePort(PortRegistry[1]);
    fuzz::EndSession(false);
    return 0;
  }

  // A ready session.
  FUZZ_CHECK(DoorSession.NodeNumber >= 1);
  FUZZ_CHECK(!DoorSession.BbsDir.empty() && DoorSession.BbsDir.back() == '\\');
  FUZZ_CHECK(DoorSession.GraphicsMode == "ANS" || DoorSession.GraphicsMode == "ASC");
  FUZZ_CHECK((DoorSession.GraphicsMode == "ANS") == (DoorText(kDiGraphics, kDiGraphicsRoom) == "ANS"));
  FUZZ_CHECK(pc::console::WindowTop() == (DoorFlag(kDiStatusBarFlag) ? 3 : 1));
  FUZZ_CHECK(DoorFlag(kDiLocalFlag) == (DoorSession.DoorPort == nullptr));
  FUZZ_CHECK(std::memcmp(DoorSession.BbsConfig.Bytes, config.data(), kBbsConfigSize) == 0);
  FUZZ_CHECK(std::memcmp(DoorSession.DoorInfo.Bytes, door.data(), kDoorInfoSize) == 0);

  std::optional<int> exitStop = fuzz::Run([] { DoorExit(); });
  FUZZ_CHECK(!exitStop.has_value());
  // Written back whole, from the door's own directory, every byte as read
  // but the time left.
  const std::string written = fuzz::ReadHostFile(fuzz::BbsRoot() + "/DOORS/VRDOOR.1");
  if (DoorDirectory() == "C:\\DOORS") {
    FUZZ_CHECK(written.size() == kDoorInfoSize);
    FUZZ_CHECK(written.compare(0, kAllowanceAt, door, 0, kAllowanceAt) == 0);
    FUZZ_CHECK(written.compare(kAllowanceAt + 4, std::string::npos, door, kAllowanceAt + 4,
                               kDoorInfoSize - kAllowanceAt - 4) == 0);
  }
  FUZZ_CHECK(fuzz::ReadHostFile(fuzz::BbsRoot() + "/CONFIG.1") == config);
  fuzz::EndSession(true);
  return 0;
}
