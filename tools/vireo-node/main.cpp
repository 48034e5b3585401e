// vireo-node: the BBS's side of a door run.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/fields.h"

namespace vnode {

void PrintUsage() {
  std::printf(
      "usage:\n"
      "  vireo-node init DIR [--node N] [--FIELD VALUE ...] [--no-samples]\n"
      "  vireo-node show FILE\n"
      "  vireo-node diff A B\n"
      "  vireo-node run DIR DOOR [--node N] [--listen HOST:PORT] [--charset utf8|cp437|auto]\n"
      "                      [--hangup-after SECONDS]\n"
      "  vireo-node demo [pager1|pager2|pager3] [--keep]\n"
      "  vireo-node check DIR [pager1|pager2|pager3]   (DIR/page.ini: what will not work)\n"
      "  vireo-node attach PATH | attach --node N [DIR]   (Ctrl-] detaches)\n"
      "  vireo-node watch [DIR]\n"
      "  vireo-node door32 DOOR32.SYS DOOR [--pager-dir DIR] [--line LINE] [--com N]\n"
      "                      [--charset utf8|cp437|auto] [--keep] [--FIELD VALUE ...]\n"
      "  vireo-node doorsys DOOR.SYS DOOR [--pager-dir DIR] [--line LINE] [--com N]\n"
      "                      [--charset utf8|cp437|auto] [--keep] [--FIELD VALUE ...]\n"
      "  vireo-node --version\n"
      "\nfields for init (default in brackets):\n");
  for (const Field& f : AllFields())
    std::printf("  --%-16s %s [%s]\n", f.name, f.help, f.defaultValue);
}

}  // namespace vnode

int main(int argc, char** argv) {
  using namespace vnode;
  if (argc < 2 || !std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    PrintUsage();
    return argc < 2 ? 1 : 0;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("vireo-node (%s) %s\n", VIREO_PACKAGE, VIREO_VERSION);
    return 0;
  }
  std::string cmd = argv[1];
  Args args(argv + 2, argv + argc);
  if (cmd == "init") return CmdInit(args);
  if (cmd == "show") return CmdShow(args);
  if (cmd == "diff") return CmdDiff(args);
  if (cmd == "run") return CmdRun(args);
  if (cmd == "demo") return CmdDemo(args);
  if (cmd == "check") return CmdCheck(args);
  if (cmd == "attach") return CmdAttach(args);
  if (cmd == "watch") return CmdWatch(args);
  if (cmd == "door32") return CmdDropFile(args, true);
  if (cmd == "doorsys") return CmdDropFile(args, false);
  std::fprintf(stderr, "vireo-node: unknown command \"%s\" (try vireo-node help)\n", cmd.c_str());
  return 1;
}
