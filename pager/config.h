// page.ini, the pager's only configuration.
#pragma once

#include "platform/dos/text.h"

struct OperatorEntry {
  Text handle;
  Text description;
  Text tuneFile;
};

struct PagerConfig {
  Text pagePassword;
  Text pageSeconds;
  Text operatorCount;
  OperatorEntry operators[5];
};

extern PagerConfig pagerConfig;

// Every field empty, as the program starts.
void resetPagerConfig();

// Reads page.ini from the current directory into pagerConfig; a missing or
// unreadable file, or one that is no text file (a FIFO, a device, a file of
// more than pc::dos::kTextFileLimit bytes), ends the program with the
// run-time error stop.
void readPagerConfig();
