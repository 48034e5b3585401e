// The capture file: a running copy of everything sent to the caller.
#pragma once

#include "platform/dos/text.h"

void OpenCapture();
void CaptureAppend(const Text& text);  // through the 128-byte buffer
void CloseCapture();                   // writes out what is buffered
