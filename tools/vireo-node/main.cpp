// vireo-node: the BBS's side of a door run.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/vireo-node/commands.h"

namespace {

// In the order help lists them.
const vnode::Command* const kCommands[] = {
    &vnode::kInitCommand,   &vnode::kShowCommand,    &vnode::kDiffCommand,   &vnode::kRunCommand,
    &vnode::kDemoCommand,   &vnode::kCheckCommand,   &vnode::kAttachCommand, &vnode::kWatchCommand,
    &vnode::kDoor32Command, &vnode::kDoorSysCommand, &vnode::kServeCommand,
};

// Run by vireo-node itself, not by the sysop: not listed.
const vnode::Command* const kHiddenCommands[] = {&vnode::kServeChatCommand};

}  // namespace

// Hands everything after the command name to RunCommand, whose result becomes the exit status.
int main(int argc, char** argv) {
  // The argc test comes first, so argv[1] is not compared when no command was given.
  if (argc < 2 || !std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    vnode::PrintHelp(kCommands);
    // Help that was asked for succeeds; a bare call prints the same text but exits with 1.
    return argc < 2 ? 1 : 0;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("vireo-node (%s) %s\n", VIREO_PACKAGE, VIREO_VERSION);
    return 0;
  }
  for (const vnode::Command* c : kCommands)
    if (!std::strcmp(argv[1], c->name)) return vnode::RunCommand(*c, vnode::Args(argv + 2, argv + argc));
  // Searched after the listed commands and run the same way, so a hidden command differs only in
  // being absent from help.
  for (const vnode::Command* c : kHiddenCommands)
    if (!std::strcmp(argv[1], c->name)) return vnode::RunCommand(*c, vnode::Args(argv + 2, argv + argc));
  std::fprintf(stderr, "vireo-node: unknown command \"%s\" (try vireo-node help)\n", argv[1]);
  return 1;
}
