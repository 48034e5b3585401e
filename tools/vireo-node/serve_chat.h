// The door server's chat after a page the sysop answered: how the server
// starts it (a hidden vireo-node command, run on the caller's line as the
// door was), and that command.
#pragma once

#include <optional>
#include <string>

#include "tools/vireo-node/server/caller.h"
#include "tools/vireo-node/server/door_server.h"

namespace vnode {

// How the chat with node's caller starts: vireo-node itself on the line
// the door had ("fd:3,..." as the door's COM port was set), in dir, its
// console published where the door's was. What is wrong.
std::optional<std::string> PrepareServedChat(const std::string& dir, int node, const server::Caller& caller,
                                             const std::string& line, server::DoorStart& start);

}  // namespace vnode
