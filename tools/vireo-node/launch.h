// Starting a door the way the BBS does, and waiting for it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vnode {

struct DoorLaunch {
  std::string door;     // program path
  std::string cwd;      // where page.ini is
  std::string nodeDir;  // drive C: of the door
  int node = 1;
  int fd = -1;                // caller line handed in as descriptor 3
  std::string comVar;         // VIREO_COMn=... for the caller line, or empty
  std::string consoleSocket;  // where the door publishes its console, or empty
  // The drive nodeDir is (SYSTEM names its root). Unless it is C:, drive C:
  // is cwd, as it is in a run from a node directory that holds page.ini.
  char nodeDrive = 'C';
  // vireo-node is the BBS of the run (run, demo) and takes the caller back
  // after the door, as the door's published console tells its viewers.
  bool bbsIsUs = false;
};

// The socket the sysop's VIREO_CONSOLE publishes the console on, when it
// names one ("socket:PATH", alone or after a mode).
std::optional<std::string> GivenConsoleSocket();

// A door named without a folder: in this installation's doors folder, then
// beside vireo-node, else left to the PATH.
std::string FindDoor(const std::string& door);
// Where the door publishes its console: the launch's socket, or the one
// VIREO_CONSOLE names already (empty when it names none that can be used).
std::string PublishedConsole(const DoorLaunch& launch);
// The door's process, or -1 when it cannot be made.
pid_t SpawnDoor(const DoorLaunch& launch);
// Waits for the door to end, passing it the signals held meanwhile (see
// HeldSignals); its exit status, 128 + N when signal N killed it.
int WaitDoor(pid_t pid);

}  // namespace vnode
