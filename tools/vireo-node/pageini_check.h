// page.ini as a sysop should hear about it before a caller meets it. The
// door reads any page.ini without complaint and does what its lines say,
// which for a file saved with LF line ends, a count with a blank after it
// or a tune path that leads nowhere is a page that never happens or is
// never heard. This says so, one sentence per thing that will not work.
#pragma once

#include <string>
#include <vector>

struct ScreenTheme;

namespace vnode {

// A program whose box the handles and descriptions must fit.
struct PagerProgram {
  const char* name;
  const ScreenTheme* theme;
};
const std::vector<PagerProgram>& PagerPrograms();
// The program a door path runs, by its file name; null for another door.
const PagerProgram* PagerProgramOf(const std::string& doorPath);

// Reads DIR/page.ini as the door does when DIR is its current directory and
// its drive C: (as `run` and the drop-file commands start it): tune paths on
// C: and relative ones are looked up in DIR, other drives where their
// VIREO_DRIVE_X setting says. Handles and descriptions are measured against
// the boxes of the programs given (none: not measured). Empty when all is
// well.
std::vector<std::string> CheckPageIni(const std::string& dir, const std::vector<const PagerProgram*>& programs);

// For the commands that start a door: the findings for that door on stderr,
// each after "vireo-node CMD: ".
void WarnAboutPageIni(const char* cmd, const std::string& dir, const std::string& door);

}  // namespace vnode
