// The vireo-node commands. Each returns the program's exit code.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vnode {

using Args = std::vector<std::string>;

int CmdInit(const Args& args);
int CmdShow(const Args& args);
int CmdDiff(const Args& args);
int CmdRun(const Args& args);
int CmdDemo(const Args& args);
// Exit code 0 when page.ini is fine, 1 when something in it will not work,
// 2 when the command was used wrongly.
int CmdCheck(const Args& args);
void PrintUsage();

// Prints the fields of `after` that differ from `before` ("nothing changed"
// when none); returns the number of differences.
int PrintRecordDiff(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after,
                    bool doorInfo);

// Makes a node (records, directories, sample page.ini, tunes) from
// "--field value" settings; error text on failure, before anything is written.
// The records' directories are on `drive`, the drive the door will see DIR as.
std::string InitNode(const std::string& dir, const Args& settings, bool withSamples, char drive = 'C');

int CmdDropFile(const Args& args, bool door32);
int CmdAttach(const Args& args);
int CmdWatch(const Args& args);
// Where a door run by vireo-node publishes its console: DIR/console-N.sock.
std::string ConsoleSocketPath(const std::string& dir, int node);

// Launching a door.
struct DoorLaunch {
  std::string door;     // program path
  std::string cwd;      // where page.ini is
  std::string nodeDir;  // drive C: of the door
  int node = 1;
  int fd = -1;          // caller line handed in as descriptor 3
  std::string comVar;   // VIREO_COMn=... for the caller line, or empty
  std::string consoleSocket;  // where the door publishes its console, or empty
  // The drive nodeDir is (SYSTEM names its root). Unless it is C:, drive C:
  // is cwd, as it is in a run from a node directory that holds page.ini.
  char nodeDrive = 'C';
};
std::string FindDoor(const std::string& door);
pid_t SpawnDoor(const DoorLaunch& launch);
int WaitDoor(pid_t pid);
int RemoveTree(const std::string& dir);

}  // namespace vnode
