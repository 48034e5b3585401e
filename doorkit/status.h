// Time accounting and the local status bar.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

constexpr double TicksPerSecond = 18.2;

int32_t SecondsSince(uint32_t startTicks);
int32_t TimeLeft();
int32_t IdleSecondsLeft();
int32_t StatusSecondsLeft();

void WriteBarText(uint8_t column, uint8_t row, const Text& text, uint8_t foreground,
                  uint8_t background);
void DrawStatusBar(uint8_t mode);
void RestoreTextWindow();
void ShowStatusBar();
void HideStatusBar();
void AdjustTime(int16_t seconds);

// The clock checks GetKey makes at the end of every poll: time used up, the
// two-minute warning and its re-arming, inactivity, the once-a-second
// refresh. May end the program through DoorExit.
void CheckDoorClocks();
