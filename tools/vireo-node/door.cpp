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

#include "tools/vireo-node/charset_option.h"
#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/consoles.h"
#include "tools/vireo-node/dropfile.h"
#include "tools/vireo-node/held_signals.h"
#include "tools/vireo-node/node.h"
#include "tools/vireo-node/pageini_check.h"

namespace vnode {
namespace {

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

// The door's console goes on a socket in the drop-file console directory:
// the door has no terminal of its own (with --line stdio its terminal is the
// caller), and without it nobody could answer a page. Says on stderr how to
// reach it; empty when it cannot be published (the door then runs without).
std::string PublishConsole(const char* cmd, int node) {
  std::string socket;
  const char* given = std::getenv("VIREO_CONSOLE");
  const char* at = given ? std::strstr(given, "socket:") : nullptr;
  if (at) {
    socket = at + 7;  // the sysop's own choice, which the launch keeps
  } else {
    const std::string dir = DropFileConsoleDir();
    if (auto e = PrepareConsoleDir(dir)) {
      std::fprintf(stderr, "vireo-node %s: %s; the door's console is not published\n", cmd, e->c_str());
      return "";
    }
    socket = FreeConsoleSocket(dir, node);
  }
  std::fprintf(stderr, "vireo-node %s: the door's console, to answer a page or chat: %s attach %s\n", cmd,
               ShellQuote(ProgramPath()).c_str(), ShellQuote(socket).c_str());
  return at ? "" : socket;
}

}  // namespace

int CmdDropFile(const Args& args, bool door32) {
  const char* cmd = door32 ? "door32" : "doorsys";
  std::vector<std::string> pos, settings;
  std::string pagerDir, line, charset;
  int com = 1;
  bool keep = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a.rfind("--", 0) != 0) {
      pos.push_back(a);
      continue;
    }
    std::string key = a.substr(2), val;
    auto eq = key.find('=');
    bool hasVal = eq != std::string::npos;
    if (hasVal) {
      val = key.substr(eq + 1);
      key = key.substr(0, eq);
    }
    if (key == "keep") {
      keep = true;
      continue;
    }
    if (!hasVal) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "vireo-node %s: option --%s needs a value\n", cmd, key.c_str());
        return 1;
      }
      val = args[++i];
    }
    if (key == "pager-dir") pagerDir = val;
    else if (key == "line") line = val;
    else if (key == "charset") {
      if (!ValidCharset(val)) {
        std::fprintf(stderr, "vireo-node %s: --charset must be utf8, cp437 or auto\n", cmd);
        return 1;
      }
      charset = val;
    } else if (key == "com") {
      char* end = nullptr;
      long v = std::strtol(val.c_str(), &end, 10);
      if (val.empty() || *end || v < 1 || v > 8) {
        std::fprintf(stderr, "vireo-node %s: --com must be 1 to 8\n", cmd);
        return 1;
      }
      com = static_cast<int>(v);
    } else {
      settings.push_back("--" + key);
      settings.push_back(val);
    }
  }
  if (pos.size() != 2) {
    std::fprintf(stderr,
                 "usage: vireo-node %s DROPFILE DOOR [--pager-dir DIR] [--line LINE] [--com N] "
                 "[--charset utf8|cp437|auto] [--keep] [--FIELD VALUE ...]\n",
                 cmd);
    return 1;
  }
  std::vector<uint8_t> raw;
  std::string err;
  if (!ReadFile(pos[0], raw, &err)) {
    std::fprintf(stderr, "vireo-node %s: %s\n", cmd, err.c_str());
    return 1;
  }
  DropInfo d;
  std::string text(raw.begin(), raw.end());
  if (!(door32 ? ParseDoor32(text, d, err) : ParseDoorSys(text, d, err))) {
    std::fprintf(stderr, "vireo-node %s: %s: %s; the door was not started\n", cmd, pos[0].c_str(), err.c_str());
    return 1;
  }
  if (pagerDir.empty()) pagerDir = ".";
  // The door's drive C: too, so it must not depend on where the door starts.
  char real[PATH_MAX];
  if (::realpath(pagerDir.c_str(), real)) pagerDir = real;
  std::string ini = pagerDir + "/page.ini";
  if (::access(ini.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "vireo-node %s: no readable page.ini in %s (say where with --pager-dir DIR)\n", cmd,
                 pagerDir.c_str());
    return 1;
  }

  // How the caller reaches the door's COM port.
  std::string comVar;
  int fd = -1;
  if (d.comm != CommType::kLocal) {
    std::string setting;
    if (!line.empty()) setting = line;
    else if (d.comm == CommType::kTelnet) setting = "fd:3,telnet=on,pace=off";
    else if (door32) setting = "fd:3";
    else setting = "/dev/ttyS" + std::to_string(d.comPort - 1);
    if (line.empty() && door32) {
      if (::fcntl(d.handle, F_GETFD) < 0) {
        std::fprintf(stderr, "vireo-node %s: the comm handle %d of the drop file is not an open descriptor\n", cmd,
                     d.handle);
        return 1;
      }
      fd = d.handle;
    }
    // A line given with --line is the sysop's own choice; the telnet socket
    // of the drop file gets what suits the caller.
    setting += CharsetSuffix(charset, line.empty() && d.comm == CommType::kTelnet, d.ansi);
    comVar = "VIREO_COM" + std::to_string(com) + "=" + setting;
  }

  Args nodeSettings = NodeSettingsOf(d, com);
  nodeSettings.insert(nodeSettings.end(), settings.begin(), settings.end());

  // A BBS lets go of a door with SIGHUP or SIGTERM when the caller hangs
  // up; the temporary node goes with the door.
  HeldSignals held;
  std::string tmplText = TempBase() + "/vireo-door-XXXXXX";
  std::vector<char> tmpl(tmplText.begin(), tmplText.end());
  tmpl.push_back('\0');
  if (!::mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "vireo-node %s: cannot make a temporary node: %s\n", cmd, std::strerror(errno));
    return 1;
  }
  std::string nodeDir = tmpl.data();
  const char drive = NodeDrive();
  err = InitNode(nodeDir, nodeSettings, false, drive);
  if (!err.empty()) {
    RemoveTree(nodeDir);
    std::fprintf(stderr, "vireo-node %s: %s; the door was not started\n", cmd, err.c_str());
    return 1;
  }
  const std::string door = FindDoor(pos[1]);
  WarnAboutPageIni(cmd, pagerDir, door);
  const std::string consoleSocket = PublishConsole(cmd, d.node);
  DoorLaunch launch{door, pagerDir, nodeDir, d.node, fd, comVar, consoleSocket, drive};
  pid_t pid = SpawnDoor(launch);
  if (pid < 0) {
    std::fprintf(stderr, "vireo-node %s: cannot fork: %s\n", cmd, std::strerror(errno));
    RemoveTree(nodeDir);
    return 1;
  }
  HeldSignals::PassTo(pid);
  int code = WaitDoor(pid);
  HeldSignals::PassTo(0);
  if (keep) std::fprintf(stderr, "vireo-node %s: the node is kept in %s\n", cmd, nodeDir.c_str());
  else RemoveTree(nodeDir);
  return code;
}

}  // namespace vnode
