// A node directory made from settings, as init, demo and the drop-file
// commands make one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/vireo-node/command_line.h"
#include "tools/vireo-node/node.h"

namespace vnode {

// --node N: the number of the node made.
inline constexpr Option kNodeNumberOption = {"node", "N", CheckNodeNumber, "the node number, 1 to 255 [1]"};

// What a node is made of: its number and the record fields given, by name;
// every other field keeps its default.
struct NodeSettings {
  int number = 1;
  std::map<std::string, std::string> fields;
};
// Reads "--node N" and "--FIELD VALUE" settings as init takes them; error
// text naming the setting when one is refused.
std::optional<std::string> ReadNodeSettings(const Args& settings, NodeSettings& out);
// The settings of a command line that takes kNodeNumberOption and the fields.
NodeSettings NodeSettingsOf(const CommandLine& line);

// A node as it is to be written: its records, and where VRDOOR.<node> and
// the capture directory go on the host (both inside the node directory).
struct NodePlan {
  Node node;
  std::string doorInfoPath;
  std::string captureDir;
};
// Makes the records from the settings, every value checked, and writes
// nothing; error text naming what was refused (DIR that is there but no
// directory, too). The records' directories are on `drive`, the drive the
// door will see DIR as.
std::optional<std::string> PlanNode(const std::string& dir, const NodeSettings& settings, char drive, NodePlan& plan);
// The files of a node that WriteNode found there already and kept, and
// those it wrote, by their paths in the node directory.
struct NodeFiles {
  std::vector<std::string> kept;
  std::vector<std::string> written;
};
// Writes the planned node: directories, records, and with the samples the
// sample page.ini and the demo tunes. Each file is written whole. A file
// already there is the sysop's and is kept, unless `replace`; a kept
// CONFIG.<node> says where its VRDOOR and capture directory are.
std::optional<std::string> WriteNode(const NodePlan& plan, bool withSamples, bool replace, NodeFiles& files);
// Both, for a node of one run, in a directory of its own.
std::optional<std::string> InitNode(const std::string& dir, const NodeSettings& settings, bool withSamples,
                                    char drive = 'C');

}  // namespace vnode
