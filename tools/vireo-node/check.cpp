// vireo-node check: page.ini on its own, before any caller meets it, and
// serve's configuration file before serve reads it.
#include <cstdio>

#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/pageini_check.h"
#include "tools/vireo-node/serve.h"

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

std::optional<std::string> CheckConfigName(const std::string& value) {
  if (value.empty()) return "must name a file";
  return std::nullopt;
}

constexpr Option kCheckOptions[] = {
    {"config", "FILE", CheckConfigName, "check serve's configuration file FILE [/etc/vireo/serve.conf when it exists]"},
};

// serve's configuration file, read as serve reads it, but for the
// listeners: a file for the service need name none, as the service
// manager passes them (the package's socket units). Each problem on a line
// of its own, "FILE:LINE: what".
int CheckServeConfig(const std::string& file) {
  CommandLine serve;
  serve.declared = kServeCommand.options;
  serve.options["config"] = file;
  ServeOptions o;
  o.doors.listenersMayBePassed = true;
  std::string read;
  const std::vector<ConfigProblem> problems = LoadServeOptions(serve, o, read);
  for (const ConfigProblem& p : problems)
    std::printf("%s\n", (p.file.empty() ? file + ": " + p.what : p.Text()).c_str());
  if (problems.empty()) {
    std::printf("%s: all is well for vireo-node serve\n", file.c_str());
    return 0;
  }
  std::printf("%s: %zu %s will not work as meant\n", file.c_str(), problems.size(),
              problems.size() == 1 ? "thing" : "things");
  return 1;
}

int CmdCheck(const CommandLine& line) {
  const Args& args = line.operands;
  // The default file is checked when nothing else is asked for.
  const std::string config = line.Has("config") || args.empty() ? ServeConfigPath(line) : "";
  if (args.empty() && config.empty()) return Usage(kCheckCommand);
  const int configStatus = config.empty() ? 0 : CheckServeConfig(config);
  if (args.empty()) return configStatus;
  std::vector<const PagerProgram*> programs;
  if (args.size() == 2) {
    const PagerProgram* p = PagerProgramOf(args[1]);
    if (!p) return Refuse(kCheckCommand, "\"" + args[1] + "\" is not pager1, pager2 or pager3");
    programs.push_back(p);
  } else {
    for (const PagerProgram& p : PagerPrograms()) programs.push_back(&p);
  }
  const std::vector<std::string> findings = CheckPageIni(args[0], programs);
  for (const std::string& f : findings) std::printf("%s\n", f.c_str());
  const std::string names = NamesOf(programs);
  if (findings.empty()) {
    std::printf("page.ini in %s: all is well for %s\n", args[0].c_str(), names.c_str());
    return configStatus;
  }
  std::printf("page.ini in %s: %zu %s will not work as meant\n", args[0].c_str(), findings.size(),
              findings.size() == 1 ? "thing" : "things");
  return 1;
}

}  // namespace

const Command kCheckCommand = {
    .name = "check",
    .synopsis =
        "DIR [pager1|pager2|pager3]   (DIR/page.ini: what will not work)\n"
        "| check [DIR] --config FILE   (serve's configuration file: what will not work)",
    .options = kCheckOptions,
    .minOperands = 0,
    .maxOperands = 2,
    .usageStatus = 2,
    .run = CmdCheck,
};

}  // namespace vnode
