// The local console published on a UNIX socket, so that a sysop can watch
// the door's screen and type at its keyboard from another terminal
// (VIREO_CONSOLE=socket:PATH). Only the door's own user may connect.
#pragma once

#include <string>

namespace pc::remote {

// Creates the socket at path (mode 0600, in a directory only this user can
// write) and starts serving viewers. A stale socket of a door that is gone
// is replaced; anything else already at the path is refused. Returns an
// error text, empty on success.
std::string Start(const std::string& path);

// Whether Start could publish the console at path: every directory on the
// way safe as Start asks, and the socket's own one a place where this user
// may make it. Error text naming the directory at fault; empty when it can.
// Nothing is made or removed.
std::string CheckPlace(const std::string& path);

// Tells every viewer the door has ended, closes and removes the socket.
void Stop(int exitCode);

bool Running();

// An event of the door shown to watchers (and to viewers that connect
// later): "page NODE OPERATOR HANDLE" when a caller starts paging.
void Publish(const std::string& event);

}  // namespace pc::remote
