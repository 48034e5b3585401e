// The capture file: a running copy of everything sent to the caller.
#pragma once

#include "platform/dos/text.h"

// Capture directory + "\VRCAP" + node + ".CAP"; a name longer than 79
// characters is refused (WholeFileName), never cut.
Text CaptureFileName();

// The capture file as the program starts: none open, nothing buffered.
void ResetCapture();

void OpenCapture();
void CaptureAppend(const Text& text);  // through the 128-byte buffer
void CloseCapture();                   // writes out what is buffered
