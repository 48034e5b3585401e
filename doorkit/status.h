// Time accounting and the local status bar.
#pragma once

#include <cstdint>

#include "platform/dos/text.h"

constexpr double TicksPerSecond = 18.2;

int32_t SecondsSince(uint32_t startTicks);
int32_t TimeLeft();
int32_t IdleSecondsLeft();
int32_t StatusSecondsLeft();

void WriteBarText(uint8_t column, uint8_t row, const Text& text, uint8_t foreground, uint8_t background);
// What DrawStatusBar draws.
enum class StatusBarMode : uint8_t {
  kWhole = 1,        // every field
  kCallerLines = 2,  // the caller's name and second line
  kTime = 3,         // the time left and the free memory
  kEmpty = 4,        // both rows blank in the bar colours
  kFlags = 5,        // the flag letters
  kErased = 6,       // both rows black
};

void DrawStatusBar(StatusBarMode mode);
void RestoreTextWindow();
void ShowStatusBar();
void HideStatusBar();
void AdjustTime(int16_t seconds);

// Tells the viewers of the published console the caller, the node, the
// caller's line and the time left (nothing when the console is not
// published, or nothing has changed).
void PublishDoorSession();

// The clock checks GetKey makes at the end of every poll: time used up, the
// two-minute warning and its re-arming, inactivity, the once-a-second
// refresh. May end the program through DoorExit.
void CheckDoorClocks();
// The end of a poll that found nothing: the machine may sleep until the
// tick at which CheckDoorClocks next acts, or until something arrives.
void WaitForDoorClocks();
