// A node directory as the BBS lays it out for a door run:
//   DIR/CONFIG.<node>            the node's configuration record
//   DIR/DOORS/VRDOOR.<node>      the caller's door information record
//   DIR/CAPTURE/                 the capture directory
//   DIR/page.ini, DIR/TUNES/     the pager's configuration and tunes
// The door sees DIR as drive C: (VIREO_DRIVE_C) with SYSTEM=C:\; a node made
// for one drop-file run sits on a drive of its own instead (see door.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vnode {

struct Node {
  std::string dir;  // absolute host path
  int number = 1;
  char drive = 'C';  // the DOS drive the door sees DIR as
  std::vector<uint8_t> config;
  std::vector<uint8_t> doorInfo;
};

std::string ConfigPath(const Node& n);
// Host path of VRDOOR.<node>, from the record's door directory (a C:\ path).
std::optional<std::string> DoorInfoPath(const Node& n, std::string* error);
// Host path of a DOS path on the drive that is DIR, or nothing when it is on
// another drive or would lead out of DIR.
std::optional<std::string> HostPathOnDrive(const std::string& dir, char drive, const std::string& dosPath);

// Reads the node's records; error text on failure.
std::optional<std::string> LoadNode(const std::string& dir, int number, Node& n);
// Finds the single node number in DIR (from its CONFIG.<n> file).
std::optional<std::string> FindNodeNumber(const std::string& dir, int& number);

bool ReadFile(const std::string& path, std::vector<uint8_t>& out, std::string* error);
// Writes a file whole (temporary file, then rename): a reader sees the old
// file or the new one. Durable: the new one is on the disk before it takes
// the old one's place (fsync); without, a crash may leave either, or an
// empty file, which suits a file that is made afresh before each use.
bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& data, std::string* error,
                     bool durable = true);

// Directory of this program. The doors and the demo tunes are found from it,
// in the installed layout, which the build tree has too:
// PREFIX/bin/vireo-node, PREFIX/libexec/vireo-pager/ (DoorDir),
// PREFIX/share/vireo-pager/ (SharedDir).
std::string ProgramDir();
std::string DoorDir();
std::string SharedDir();
// This program's own path, for commands it tells the sysop to run.
std::string ProgramPath();
// Where temporary nodes go: $TMPDIR, else /tmp.
std::string TempBase();
// A new directory of this user's alone there, named STEM-XXXXXX; error text
// when it cannot be made.
std::optional<std::string> MakeTempDir(const std::string& stem, std::string& dir);
// Removes a directory and everything in it (symbolic links, not what they
// lead to); 0, or -1 when something could not be removed.
int RemoveTree(const std::string& dir);

}  // namespace vnode
