// One pager program; the build names its theme (PAGER_THEME).
#include "pager/program.h"
#include "pager/theme.h"

int main(int argc, char** argv) { return pagerProgram(argc, argv, PAGER_THEME); }
