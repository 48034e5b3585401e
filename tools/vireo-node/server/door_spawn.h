// Starting a door for the door server: posix_spawn, which is safe in a
// program with threads (a fork there could copy a lock another thread
// holds), with the caller's connection as its descriptor 3, in a session
// of its own with no signal blocked or ignored.
#pragma once

#include <sys/types.h>

#include <string>

#include "tools/vireo-node/server/door_server.h"

namespace vnode::server {

// The door's process, or -1 with why in error.
pid_t SpawnDoor(const DoorStart& start, int line, std::string& error);

}  // namespace vnode::server
