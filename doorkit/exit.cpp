// The door exit: capture closed, the caller's time left stored, the door
// information file written back, the last output drained and the port
// closed without dropping the line.
#include "doorkit/capture.h"
#include "doorkit/door_session.h"
#include "doorkit/status.h"
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "serial/port.h"

namespace {

constexpr uint16_t kDrainTicks = 100;

}  // namespace

void DoorExit() {
  if (DoorFlag(kDiCaptureFlag)) CloseCapture();
  SetRecordInt32(DoorSession.DoorInfo.Bytes, kDiTimeAllowance, TimeLeft());
  // The BBS reads this file as soon as the door ends. Emptying it first and
  // then writing would leave it without its record if the write failed or
  // the program were killed in between, so the new file takes the old one's
  // place only once it is complete on the disk.
  pc::dos::Check(pc::dos::ReplaceFile(DoorInfoFileName().view(), DoorSession.DoorInfo.Bytes, kDoorInfoSize));
  if (DoorFlag(kDiLocalFlag)) return;
  DrainOutput(DoorSession.DoorPort, kDrainTicks);
  PortOperations.ClosePort(DoorSession.DoorPort);
}
