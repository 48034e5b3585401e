// Standard drop files other BBS packages write for a door: DOOR32.SYS and
// DOOR.SYS. What the pager door needs of them.
#pragma once

#include <string>
#include <vector>

namespace vnode {

enum class CommType { kLocal = 0, kSerial = 1, kTelnet = 2 };

struct DropInfo {
  CommType comm = CommType::kLocal;
  int handle = -1;  // socket or descriptor handle (DOOR32.SYS)
  int comPort = 0;  // COM port number (DOOR.SYS; 0 = local)
  long baud = 0;
  std::string realName;
  std::string alias;
  int security = 0;
  long secondsLeft = 0;
  bool ansi = false;
  int node = 1;
};

// Parses the file's text; on a malformed file returns false with
// "line N: what is wrong".
bool ParseDoor32(const std::string& text, DropInfo& out, std::string& error);
bool ParseDoorSys(const std::string& text, DropInfo& out, std::string& error);

std::vector<std::string> SplitLines(const std::string& text);

// The node a drop file describes, as "--field value" settings for
// InitNode, with the door's line on COM port com. A caller whose time is
// used up (a BBS may write it below 0) gets an allowance of none: the door
// then ends at once through its exit, as it would with the time below 0.
std::vector<std::string> NodeSettingsOf(const DropInfo& d, int com);

}  // namespace vnode
