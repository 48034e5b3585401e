// The door session: the node's two records and the session values, held in
// one record for the whole run, with its start and exit. DoorStart sets it
// up, DoorExit writes the door information record back.
#pragma once

#include <cstdint>

#include "doorkit/records.h"
#include "platform/dos/text.h"

struct PortRecord;

// The node's two records and the session values, one for the whole run.
// The initial values are the program's at start: DoorStart begins from them.
struct DoorSessionRecord {
  BbsConfigRecord BbsConfig{};
  DoorInfoRecord DoorInfo{};
  uint32_t SessionStartTicks = 0;
  uint8_t NodeNumber = 0;
  Text BbsDir = Text(80);  // ends in "\"
  uint8_t DoorPortIndex = 0;
  PortRecord* DoorPort = nullptr;  // null in a local session
  uint16_t LastPortError = 0;
  Text GraphicsMode = Text(3);  // "ANS" or "ASC"
  uint8_t ConsoleRows = 25;
  uint8_t OutCol = 1;  // the door terminal's output cursor, absolute
  uint8_t OutRow = 1;
  uint32_t LastStatusTicks = 0;
  uint32_t LastKeyTicks = 0;
  bool TimeWarned = false;
};

extern DoorSessionRecord DoorSession;

// The door session as the program starts. ResetDoorKit does the same for
// every unit of the door kit (session, key input, ANSI renderer, colour-code
// output); DoorStart begins with it, and so does every test harness.
void ResetDoorSession();
void ResetDoorKit();

// Field access on the session's copies of the records (doorkit/records.h).
Text ConfigText(int offset, int room);  // a counted text of BbsConfig
Text DoorText(int offset, int room);    // a counted text of DoorInfo

inline bool DoorFlag(int offset) { return DoorSession.DoorInfo.Bytes[offset] != 0; }
inline void SetDoorFlag(int offset, bool on) { DoorSession.DoorInfo.Bytes[offset] = on ? 1 : 0; }

// The first line of the error block FatalError shows.
constexpr const char* kDoorKitBanner = "Vireo Door Kit v1.0";

// Door start-up and exit.
void DoorStart();
void OpenDoorPort();
[[noreturn]] void FatalError(const Text& message);
void DoorExit();
