// Placeholder until the door session lands; deleted then.
#include "doorkit/capture.h"
#include "doorkit/session.h"
#include "doorkit/status.h"
#include "platform/dos/dos.h"

// Supplies inert record, start-up, clock and status bar functions. The clocks report fixed
// positive values, so a caller testing for zero or less never finds its time used up.
Text RecordText(const uint8_t*, int, int, int) { return Text(); }
int32_t RecordInt32(const uint8_t*, int) { return 0; }
void SetRecordInt32(uint8_t*, int, int32_t) {}
double RecordDouble(const uint8_t*, int) { return 0; }
void DoorStart() {}
void OpenDoorPort() {}
// Declared noreturn, so an empty body would not do: it has to end the program.
void FatalError(const Text&) { pc::dos::Halt(0); }
void DoorExit() {}
int32_t SecondsSince(uint32_t) { return 0; }
int32_t TimeLeft() { return 1000; }
int32_t IdleSecondsLeft() { return 300; }
int32_t StatusSecondsLeft() { return 1; }
void WriteBarText(uint8_t, uint8_t, const Text&, uint8_t, uint8_t) {}
void DrawStatusBar(uint8_t) {}
void RestoreTextWindow() {}
void ShowStatusBar() {}
void HideStatusBar() {}
void AdjustTime(int16_t) {}
void CheckDoorClocks() {}
void OpenCapture() {}
void CaptureAppend(const Text&) {}
void CloseCapture() {}
