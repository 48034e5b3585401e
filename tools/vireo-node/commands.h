// The vireo-node commands, each with what it takes on its command line,
// and what they share.
#pragma once

#include <string>
#include <vector>

#include "tools/vireo-node/command_line.h"

namespace vnode {

extern const Command kInitCommand;
extern const Command kShowCommand;
extern const Command kDiffCommand;
extern const Command kRunCommand;
extern const Command kDemoCommand;
// Exit code 0 when page.ini is fine, 1 when something in it will not work,
// 2 when the command was used wrongly.
extern const Command kCheckCommand;
extern const Command kAttachCommand;
extern const Command kWatchCommand;
extern const Command kDoor32Command;
extern const Command kDoorSysCommand;
extern const Command kServeCommand;
// Not in help: the door server runs it for the chat after an answered page.
extern const Command kServeChatCommand;

// Prints the fields of `after` that differ from `before` ("nothing changed"
// when none); returns the number of differences.
int PrintRecordDiff(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after, bool doorInfo);

// Where a door run by vireo-node publishes its console: DIR/console-N.sock.
std::string ConsoleSocketPath(const std::string& dir, int node);

}  // namespace vnode
