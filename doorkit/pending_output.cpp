// Placeholder until the door terminal's output lands; deleted then.
#include "doorkit/ansi.h"
#include "doorkit/output.h"

// Satisfies the linker with empty bodies: nothing is sent, drawn or counted here, and the shared
// values keep their initial state. LastBackground and AnsiParams still get their capacities, 1 and
// 10.
Text LastBackground(1);
uint8_t TextCount = 0;
void SendRaw(const Text&) {}
void WriteRaw(const Text&) {}
void WriteRawLn(const Text&) {}
void WriteColour(const Text&) {}
void WriteColourLn(const Text&) {}
void WritePlain(const Text&) {}
void Backspace(uint8_t) {}
void HideCursor() {}
void ShowCursor() {}
void PlaceCursor(uint8_t, uint8_t) {}
uint8_t AnsiState = 0;
Text AnsiParams(10);
uint8_t SavedCol = 0, SavedRow = 0;
void AnsiFeed(uint8_t) {}
void AnsiDispatch(uint8_t) {}
int32_t NextAnsiParam() { return 0; }
void ResetAnsi() {}
