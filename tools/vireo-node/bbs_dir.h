// A BBS directory: several nodes in one directory, as the door server runs
// them. Every node's records sit side by side (CONFIG.1 ... CONFIG.8,
// DOORS/VRDOOR.1 ... VRDOOR.8) with one page.ini and its tunes, and beside
// the door records a template, DOORS/VRDOOR.TPL, that holds what every
// caller's record starts from: the door server makes a node's VRDOOR.<node>
// afresh from it for each caller.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/vireo-node/make_node.h"
#include "tools/vireo-node/node.h"

namespace vnode {

struct NodeRange {
  int first = 1;
  int last = 1;
  int count() const { return last - first + 1; }
};

// "N" or "A-B", each 1 to 255, A not above B.
std::optional<std::string> CheckNodeRange(const std::string& value);
// A value CheckNodeRange let through.
NodeRange NodeRangeOf(const std::string& value);

// Plans nodes range.first to range.last of dir, each from settings with its
// own number, and writes nothing; error text naming what was refused.
std::optional<std::string> PlanBbsDir(const std::string& dir, NodeRange range, const NodeSettings& settings,
                                      std::vector<NodePlan>& plans);
// Writes the planned nodes, the template beside their door records, and
// with the samples page.ini and the tunes once; what failed. As WriteNode,
// a file already there is the sysop's and is kept, unless `replace`; files
// says which were kept and which written.
std::optional<std::string> WriteBbsDir(const std::vector<NodePlan>& plans, bool withSamples, bool replace,
                                       NodeFiles& files);

// Where the template of the node's door record is: VRDOOR.TPL beside its
// VRDOOR.<node>.
std::optional<std::string> TemplatePath(const Node& node, std::string* error);

// The node numbers dir holds (its CONFIG.<n> files), in order.
std::vector<int> NodesIn(const std::string& dir);

}  // namespace vnode
