// The pager program's main line, shared by pager1, pager2 and pager3.
#pragma once

#include "pager/theme.h"

// Powers the machine on, starts the door session, reads page.ini, runs the
// paging session with the program's theme and gives back the exit code.
int pagerProgram(int argc, char** argv, const ScreenTheme& theme);
