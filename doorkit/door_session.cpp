#include "doorkit/door_session.h"

#include "doorkit/ansi.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"

DoorSessionRecord DoorSession;

void ResetDoorSession() { DoorSession = DoorSessionRecord{}; }

void ResetDoorKit() {
  ResetDoorSession();
  ResetKeyInput();
  ResetAnsiRenderer();
  ResetColourOutput();
}
