/*
 * Holds the door's session state as globals with their starting values: no port open, output at
 * column 1, row 1.
 */
#include "doorkit/session.h"

BbsConfigRecord BbsConfig;
DoorInfoRecord DoorInfo;

uint32_t SessionStartTicks = 0;
uint8_t NodeNumber = 0;
Text BbsDir(80);
uint8_t DoorPortIndex = 0;
PortRecord* DoorPort = nullptr;
uint16_t LastPortError = 0;
Text GraphicsMode(3);
uint8_t ConsoleRows = 25;
uint8_t OutCol = 1;
uint8_t OutRow = 1;
uint32_t LastStatusTicks = 0;
uint32_t LastKeyTicks = 0;
bool TimeWarned = false;
