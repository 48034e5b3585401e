// vireo-node init: writes a node directory.
#include <cstdio>

#include "tools/vireo-node/bbs_dir.h"
#include "tools/vireo-node/command_line.h"
#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/make_node.h"

namespace vnode {
namespace {

constexpr Option kInitOptions[] = {
    kNodeNumberOption,
    {"nodes", "A-B", CheckNodeRange, "a BBS directory of nodes A to B, with the template door record VRDOOR.TPL"},
    {"no-samples", nullptr, nullptr, "the records and directories only, without page.ini and the tunes"},
};

int CmdInit(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  if (line.Has("nodes")) {
    if (line.Has("node")) return Refuse(kInitCommand, "--node and --nodes do not go together");
    std::vector<NodePlan> plans;
    if (auto err = PlanBbsDir(dir, NodeRangeOf(line.Value("nodes")), NodeSettingsOf(line), plans))
      return Refuse(kInitCommand, *err);
    if (auto err = WriteBbsDir(plans, !line.Has("no-samples"))) {
      std::fprintf(stderr, "vireo-node init: %s; the nodes in %s are not complete\n", err->c_str(), dir.c_str());
      return 1;
    }
    std::printf("nodes %s written in %s\n", line.Value("nodes").c_str(), dir.c_str());
    return 0;
  }
  NodePlan plan;
  if (auto err = PlanNode(dir, NodeSettingsOf(line), 'C', plan)) return Refuse(kInitCommand, *err);
  // Once writing has begun, a failure may leave part of the node written.
  if (auto err = WriteNode(plan, !line.Has("no-samples"))) {
    std::fprintf(stderr, "vireo-node init: %s; the node in %s is not complete\n", err->c_str(), dir.c_str());
    return 1;
  }
  std::printf("node written in %s\n", dir.c_str());
  return 0;
}

}  // namespace

const Command kInitCommand = {
    .name = "init",
    .synopsis = "DIR [--node N | --nodes A-B] [--FIELD VALUE ...] [--no-samples]",
    .options = kInitOptions,
    .fields = true,
    .minOperands = 1,
    .maxOperands = 1,
    .refused = "; nothing was written",
    .run = CmdInit,
};

}  // namespace vnode
