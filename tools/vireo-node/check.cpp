// vireo-node check: page.ini on its own, before any caller meets it.
#include <cstdio>

#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/pageini_check.h"

namespace vnode {
namespace {

// "pager1, pager2 and pager3"
std::string NamesOf(const std::vector<const PagerProgram*>& programs) {
  std::string names;
  // The separator goes before each name but the first. With three names, k = 1 gets a comma and k
  // = 2, where k + 1 equals the size, gets " and ".
  for (size_t k = 0; k < programs.size(); ++k)
    names += std::string(k == 0 ? "" : k + 1 == programs.size() ? " and " : ", ") + programs[k]->name;
  return names;
}

int CmdCheck(const CommandLine& line) {
  const Args& args = line.operands;
  std::vector<const PagerProgram*> programs;
  // RunCommand has already held the operands to one or two, so args[0] exists here and a second
  // one can only be the program's name.
  if (args.size() == 2) {
    const PagerProgram* p = PagerProgramOf(args[1]);
    if (!p) return Refuse(kCheckCommand, "\"" + args[1] + "\" is not pager1, pager2 or pager3");
    programs.push_back(p);
  } else {
    // The list keeps addresses, so the table behind PagerPrograms must outlive this loop.
    for (const PagerProgram& p : PagerPrograms()) programs.push_back(&p);
  }
  const std::vector<std::string> findings = CheckPageIni(args[0], programs);
  for (const std::string& f : findings) std::printf("%s\n", f.c_str());
  const std::string names = NamesOf(programs);
  if (findings.empty()) {
    std::printf("page.ini in %s: all is well for %s\n", args[0].c_str(), names.c_str());
    return 0;
  }
  std::printf("page.ini in %s: %zu %s will not work as meant\n", args[0].c_str(), findings.size(),
              findings.size() == 1 ? "thing" : "things");
  // Findings give 1, which stays distinct from the 2 that Refuse returns through usageStatus.
  return 1;
}

}  // namespace

const Command kCheckCommand = {
    .name = "check",
    .synopsis = "DIR [pager1|pager2|pager3]   (DIR/page.ini: what will not work)",
    .minOperands = 1,
    .maxOperands = 2,
    .usageStatus = 2,
    .run = CmdCheck,
};

}  // namespace vnode
