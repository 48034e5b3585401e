// vireo-node door32 and doorsys: run the door for a BBS that speaks the
// standard drop files instead of the Vireo records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/remote/remote_console.h"
#include "tools/vireo-node/charset_option.h"
#include "tools/vireo-node/command_line.h"
#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/consoles.h"
#include "tools/vireo-node/dropfile.h"
#include "tools/vireo-node/held_signals.h"
#include "tools/vireo-node/launch.h"
#include "tools/vireo-node/make_node.h"
#include "tools/vireo-node/node.h"
#include "tools/vireo-node/pageini_check.h"
#include "tools/vireo-node/saved_terminal.h"

namespace vnode {
namespace {

std::optional<std::string> CheckComPort(const std::string& value) {
  if (value.size() == 1 && value[0] >= '1' && value[0] <= '8') return std::nullopt;
  return "must be 1 to 8";
}

constexpr Option kDropFileOptions[] = {
    {"pager-dir", "DIR", nullptr, "where page.ini and the tunes are; the door runs there [.]"},
    {"line", "LINE", nullptr, "the caller's line, any VIREO_COMn line (stdio, ...), not the drop file's"},
    {"com", "N", CheckComPort, "the door's COM port, 1 to 8 [1]"},
    {"charset", "utf8|cp437|auto", CheckCharset, "the caller's character set [auto for telnet and ANSI]"},
    {"keep", nullptr, nullptr, "keep the temporary node (its path is printed)"},
};

// One run of the door from a drop file, as its command line asks for it.
struct DropFileRun {
  const char* cmd;  // door32 or doorsys
  bool door32;
  std::string dropFile;
  std::string door;
  std::string pagerDir;  // absolute once found
  std::string line;      // --line, empty: the drop file's
  std::string charset;
  int com = 1;
  bool keep = false;
  std::map<std::string, std::string> fields;  // what the drop file does not carry
};

DropFileRun DropFileRunOf(const CommandLine& line, bool door32) {
  DropFileRun r;
  r.cmd = door32 ? "door32" : "doorsys";
  r.door32 = door32;
  r.dropFile = line.operands[0];
  r.door = line.operands[1];
  r.pagerDir = line.Value("pager-dir");
  if (r.pagerDir.empty()) r.pagerDir = std::string(".");
  r.line = line.Value("line");
  r.charset = line.Value("charset");
  if (line.Has("com")) r.com = std::stoi(line.Value("com"));
  r.keep = line.Has("keep");
  r.fields = line.fields;
  return r;
}

int Say(const DropFileRun& r, const std::string& what) {
  std::fprintf(stderr, "vireo-node %s: %s\n", r.cmd, what.c_str());
  return 1;
}

// The temporary node is a drive of its own, the last letter the environment
// leaves unmapped, so that drive C: can be the pager's directory: the DOS
// tune paths of page.ini then find the tunes there, as they do in a run from
// a node directory that holds page.ini and TUNES\. Only when every letter is
// taken does the node go on C: as before.
char NodeDrive() {
  for (char d = 'Z'; d > 'C'; --d) {
    const char* mapped = std::getenv((std::string("VIREO_DRIVE_") + d).c_str());
    if (!mapped || !*mapped) return d;
  }
  return 'C';
}

// The socket in the drop-file console directory, or why that directory
// cannot be used safely (another user made it, or put a link in its place).
std::optional<std::string> UsualConsolePlace(int node, std::string& socket) {
  const std::string dir = DropFileConsoleDir();
  if (auto e = PrepareConsoleDir(dir)) return e;
  socket = FreeConsoleSocket(dir, node);
  if (std::string e = pc::remote::CheckPlace(socket); !e.empty()) return e;
  return std::nullopt;
}

// The socket in a directory made for this run instead, or why there is none.
std::optional<std::string> OwnConsolePlace(int node, std::string& ownDir, std::string& socket) {
  if (auto e = MakeOwnConsoleDir(ownDir)) return e;
  socket = ConsoleSocketPath(ownDir, node);
  if (std::string e = pc::remote::CheckPlace(socket); !e.empty()) {
    RemoveTree(ownDir);
    ownDir.clear();
    return e;
  }
  return std::nullopt;
}

// The door's console goes on a socket in the drop-file console directory:
// the door has no terminal of its own (with --line stdio its terminal is the
// caller), and without it nobody could answer a page. When that directory
// cannot be used, the console goes in a directory made for this run,
// `ownDir`, which is removed after it. Says on stderr where the console is
// and how to reach it; the socket to publish, empty when the launch is to
// add none (the sysop's VIREO_CONSOLE names one, or no place could be had
// and the door runs without).
std::string PublishConsole(const char* cmd, int node, std::string& ownDir) {
  const std::string program = ShellQuote(ProgramPath());
  const auto sayAttach = [&](const std::string& socket) {
    std::fprintf(stderr, "vireo-node %s: the door's console, to answer a page or chat: %s attach %s\n", cmd,
                 program.c_str(), ShellQuote(socket).c_str());
  };
  if (const auto given = GivenConsoleSocket()) {
    sayAttach(*given);  // the sysop's own choice, which the launch keeps
    return "";
  }
  std::string socket;
  if (const auto unusable = UsualConsolePlace(node, socket)) {
    if (const auto none = OwnConsolePlace(node, ownDir, socket)) {
      std::fprintf(stderr, "vireo-node %s: %s, and %s; the door's console is not published\n", cmd, unusable->c_str(),
                   none->c_str());
      return "";
    }
    std::fprintf(
        stderr,
        "vireo-node %s: %s; the door's console goes in %s instead, made for this run (%s watch %s hears its pages)\n",
        cmd, unusable->c_str(), ownDir.c_str(), program.c_str(), ShellQuote(ownDir).c_str());
  }
  sayAttach(socket);
  return socket;
}

std::optional<std::string> ReadDropFile(const DropFileRun& r, DropInfo& d) {
  std::vector<uint8_t> raw;
  std::string err;
  if (!ReadFile(r.dropFile, raw, &err)) return err;
  const std::string text(raw.begin(), raw.end());
  if (!(r.door32 ? ParseDoor32(text, d, err) : ParseDoorSys(text, d, err)))
    return r.dropFile + ": " + err + "; the door was not started";
  return std::nullopt;
}

// The pager directory is the door's drive C: too, so it must not depend on
// where the door starts.
std::optional<std::string> FindPagerDir(DropFileRun& r) {
  char real[PATH_MAX];
  if (::realpath(r.pagerDir.c_str(), real)) r.pagerDir = real;
  if (::access((r.pagerDir + "/page.ini").c_str(), R_OK) != 0)
    return "no readable page.ini in " + r.pagerDir + " (say where with --pager-dir DIR)";
  return std::nullopt;
}

// How the caller reaches the door's COM port: the line setting, and the
// descriptor handed over for it (-1: none).
std::optional<std::string> CallerLine(const DropFileRun& r, const DropInfo& d, std::string& comVar, int& fd) {
  comVar.clear();
  fd = -1;
  if (d.comm == CommType::kLocal) return std::nullopt;
  std::string setting;
  if (!r.line.empty()) setting = r.line;
  else if (d.comm == CommType::kTelnet) setting = "fd:3,telnet=on,pace=off";
  else if (r.door32) setting = "fd:3";
  else setting = "/dev/ttyS" + std::to_string(d.comPort - 1);
  if (r.line.empty() && r.door32) {
    if (::fcntl(d.handle, F_GETFD) < 0)
      return "the comm handle " + std::to_string(d.handle) + " of the drop file is not an open descriptor";
    fd = d.handle;
  }
  // A line given with --line is the sysop's own choice; the telnet socket
  // of the drop file gets what suits the caller.
  setting += CharsetSuffix(r.charset, r.line.empty() && d.comm == CommType::kTelnet, d.ansi);
  comVar = "VIREO_COM" + std::to_string(r.com) + "=" + setting;
  return std::nullopt;
}

// The node the drop file describes, with the fields the command line gives
// on top.
std::optional<std::string> NodeSettingsFor(const DropFileRun& r, const DropInfo& d, NodeSettings& settings) {
  if (auto wrong = ReadNodeSettings(NodeSettingsOf(d, r.com), settings)) return *wrong + "; the door was not started";
  for (const auto& [name, value] : r.fields) settings.fields[name] = value;
  return std::nullopt;
}

// Makes the temporary node, runs the door on it and removes it again; the
// door's exit status. A BBS lets go of a door with SIGHUP or SIGTERM when the
// caller hangs up; the temporary node goes with the door.
int RunInTemporaryNode(const DropFileRun& r, const DropInfo& d, const NodeSettings& settings, int fd,
                       const std::string& comVar) {
  HeldSignals held;
  std::string nodeDir;
  if (auto e = MakeTempDir("vireo-door", nodeDir)) return Say(r, "cannot make a temporary node: " + *e);
  const char drive = NodeDrive();
  if (auto e = InitNode(nodeDir, settings, false, drive)) {
    RemoveTree(nodeDir);
    return Say(r, *e + "; the door was not started");
  }
  const std::string door = FindDoor(r.door);
  WarnAboutPageIni(r.cmd, r.pagerDir, door);
  std::string ownConsoleDir;
  const std::string consoleSocket = PublishConsole(r.cmd, d.node, ownConsoleDir);
  const DoorLaunch launch{door, r.pagerDir, nodeDir, d.node, fd, comVar, consoleSocket, drive};
  const SavedTerminal terminal;
  const pid_t pid = SpawnDoor(launch);
  if (pid < 0) {
    Say(r, std::string("cannot fork: ") + std::strerror(errno));
    RemoveTree(nodeDir);
    if (!ownConsoleDir.empty()) RemoveTree(ownConsoleDir);
    return 1;
  }
  const int code = WaitDoor(pid);
  terminal.Restore();
  if (r.keep) Say(r, "the node is kept in " + nodeDir);
  else RemoveTree(nodeDir);
  if (!ownConsoleDir.empty()) RemoveTree(ownConsoleDir);
  return code;
}

int RunDropFile(const CommandLine& line, bool door32) {
  DropFileRun r = DropFileRunOf(line, door32);
  DropInfo d;
  std::string comVar;
  int fd = -1;
  NodeSettings settings;
  if (auto e = ReadDropFile(r, d)) return Say(r, *e);
  if (auto e = FindPagerDir(r)) return Say(r, *e);
  if (auto e = CallerLine(r, d, comVar, fd)) return Say(r, *e);
  if (auto e = NodeSettingsFor(r, d, settings)) return Say(r, *e);
  return RunInTemporaryNode(r, d, settings, fd, comVar);
}

int CmdDoor32(const CommandLine& line) { return RunDropFile(line, true); }
int CmdDoorSys(const CommandLine& line) { return RunDropFile(line, false); }

constexpr Command DropFileCommand(const char* name, const char* synopsis, int (*run)(const CommandLine&)) {
  return {.name = name,
          .synopsis = synopsis,
          .options = kDropFileOptions,
          .fields = true,
          .minOperands = 2,
          .maxOperands = 2,
          .refused = "; the door was not started",
          .run = run};
}

}  // namespace

const Command kDoor32Command = DropFileCommand(
    "door32",
    "DOOR32.SYS DOOR [--pager-dir DIR] [--line LINE] [--com N]\n[--charset utf8|cp437|auto] [--keep] [--FIELD VALUE ...]",
    CmdDoor32);
const Command kDoorSysCommand = DropFileCommand(
    "doorsys",
    "DOOR.SYS DOOR [--pager-dir DIR] [--line LINE] [--com N]\n[--charset utf8|cp437|auto] [--keep] [--FIELD VALUE ...]",
    CmdDoorSys);

}  // namespace vnode
