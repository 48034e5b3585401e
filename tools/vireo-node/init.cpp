// vireo-node init: writes a node directory.
#include <cstdio>

#include "tools/vireo-node/bbs_dir.h"
#include "tools/vireo-node/command_line.h"
#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/make_node.h"

namespace vnode {
namespace {

// Only --nodes has a value name and a checker here; the two entries with nulls are plain switches
// that CmdInit asks about with Has. The number option comes from make_node.h because
// NodeSettingsOf looks it up by its name.
constexpr Option kInitOptions[] = {
    kNodeNumberOption,
    {"nodes", "A-B", CheckNodeRange, "a BBS directory of nodes A to B, with the template door record VRDOOR.TPL"},
    {"no-samples", nullptr, nullptr, "the records and directories only, without page.ini and the tunes"},
    {"force", nullptr, nullptr, "write over the records, page.ini and tunes already in DIR"},
};

// Works in two stages: planning checks every value and writes nothing, so its errors go through
// Refuse. Once writing has begun, errors are printed here instead, since the command's refusal
// text would no longer be true.
int CmdInit(const CommandLine& line) {
  const std::string& dir = line.operands[0];
  if (line.Has("nodes")) {
    if (line.Has("node")) return Refuse(kInitCommand, "--node and --nodes do not go together");
    std::vector<NodePlan> plans;
    if (auto err = PlanBbsDir(dir, NodeRangeOf(line.Value("nodes")), NodeSettingsOf(line), plans))
      return Refuse(kInitCommand, *err);
    NodeFiles files;
    // The error is held back until the kept files have been listed.
    const auto err = WriteBbsDir(plans, !line.Has("no-samples"), line.Has("force"), files);
    for (const std::string& kept : files.kept) std::printf("kept your %s\n", kept.c_str());
    if (err) {
      // Flushed first so that the kept lines come before the error when both streams go to the
      // same place.
      std::fflush(stdout);
      std::fprintf(stderr, "vireo-node init: %s; the nodes in %s are not complete\n", err->c_str(), dir.c_str());
      return 1;
    }
    const std::string nodes = line.Value("nodes");
    // A second init of a complete directory without --force keeps every file, so written is empty
    // and the middle message appears.
    if (files.kept.empty()) std::printf("nodes %s written in %s\n", nodes.c_str(), dir.c_str());
    else if (files.written.empty())
      std::printf("nothing written in %s: its files are kept (--force writes over them)\n", dir.c_str());
    else
      std::printf("nodes %s written in %s, with your files kept (--force writes over them)\n", nodes.c_str(),
                  dir.c_str());
    return 0;
  }
  NodePlan plan;
  if (auto err = PlanNode(dir, NodeSettingsOf(line), 'C', plan)) return Refuse(kInitCommand, *err);
  // Once writing has begun, a failure may leave part of the node written.
  NodeFiles files;
  const auto err = WriteNode(plan, !line.Has("no-samples"), line.Has("force"), files);
  // What is kept is said even when a later file failed: it is the sysop's.
  for (const std::string& kept : files.kept) std::printf("kept your %s\n", kept.c_str());
  if (err) {
    std::fflush(stdout);
    std::fprintf(stderr, "vireo-node init: %s; the node in %s is not complete\n", err->c_str(), dir.c_str());
    return 1;
  }
  if (files.kept.empty()) std::printf("node written in %s\n", dir.c_str());
  else if (files.written.empty())
    std::printf("nothing written in %s: its files are kept (--force writes over them)\n", dir.c_str());
  else std::printf("node written in %s, with your files kept (--force writes over them)\n", dir.c_str());
  return 0;
}

}  // namespace

const Command kInitCommand = {
    .name = "init",
    .synopsis = "DIR [--node N | --nodes A-B] [--FIELD VALUE ...] [--no-samples] [--force]",
    .options = kInitOptions,
    .fields = true,
    .minOperands = 1,
    .maxOperands = 1,
    .refused = "; nothing was written",
    .run = CmdInit,
};

}  // namespace vnode
