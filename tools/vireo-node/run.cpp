// vireo-node run and demo: start a door the way the BBS does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>

#include "tools/vireo-node/charset_option.h"
#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/fields.h"
#include "tools/vireo-node/held_signals.h"
#include "tools/vireo-node/node.h"
#include "tools/vireo-node/pageini_check.h"
#include "tools/vireo-node/telnet_caller.h"

namespace vnode {

std::string FindDoor(const std::string& door) {
  if (door.find('/') != std::string::npos) return door;
  const std::string candidates[] = {DoorDir() + "/" + door, ProgramDir() + "/" + door};
  for (const std::string& c : candidates)
    if (::access(c.c_str(), X_OK) == 0) return c;
  return door;  // left to the PATH
}

namespace {

struct RunOptions {
  std::string dir;
  std::string door;
  int node = 0;
  std::string listen;  // HOST:PORT, empty = no caller line
  int hangupAfterSeconds = 60;
  std::string charset;  // --charset; empty: auto for an ANSI caller
};

// The port of HOST:PORT (or of PORT alone): 1 to 65535, or 0 for any free
// one, which the listener then names. Anything else would be cut down to
// some other port without a word.
bool ListenPortIsValid(const std::string& where, std::string& err) {
  const size_t colon = where.rfind(':');
  const std::string port = colon == std::string::npos ? where : where.substr(colon + 1);
  bool ok = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (ok) ok = std::stol(port) <= 65535;
  if (!ok)
    err = "--listen " + where + ": the port \"" + port + "\" is not a number from 1 to 65535 (or 0 for any free port)";
  return ok;
}

bool ParseRunArgs(const Args& args, RunOptions& o, std::string& err) {
  std::vector<std::string> pos;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      auto eq = a.find('=');
      if (eq != std::string::npos) {
        out = a.substr(eq + 1);
        return true;
      }
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a.rfind("--node", 0) == 0) {
      if (!value(v)) return err = "--node needs a value", false;
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < 1 || n > 255) return err = "--node must be a number from 1 to 255", false;
      o.node = static_cast<int>(n);
    } else if (a.rfind("--listen", 0) == 0) {
      if (!value(v)) return err = "--listen needs HOST:PORT", false;
      if (!ListenPortIsValid(v, err)) return false;
      o.listen = v;
    } else if (a.rfind("--charset", 0) == 0) {
      if (!value(v) || !ValidCharset(v)) return err = "--charset must be utf8, cp437 or auto", false;
      o.charset = v;
    } else if (a.rfind("--hangup-after", 0) == 0) {
      if (!value(v)) return err = "--hangup-after needs seconds", false;
      o.hangupAfterSeconds = std::atoi(v.c_str());
    } else if (a.rfind("--", 0) == 0) {
      return err = "unknown option " + a, false;
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 2) return err = "usage: vireo-node run DIR DOOR [--node N] [--listen HOST:PORT]", false;
  if (!o.charset.empty() && o.listen.empty()) return err = "--charset is for the caller's line of --listen", false;
  o.dir = pos[0];
  o.door = pos[1];
  return true;
}

}  // namespace

// Starts the door as the BBS does: SYSTEM=C:\, the node directory as drive
// C: (or the node's own drive), the node number as the only argument, in the
// given working directory.
// A caller line, when there is one, is handed to the door as descriptor 3
// and named in the VIREO_COMn setting.
pid_t SpawnDoor(const DoorLaunch& l) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(l.cwd.c_str()) != 0) {
    std::fprintf(stderr, "vireo-node: cannot enter %s: %s\n", l.cwd.c_str(), std::strerror(errno));
    _exit(127);
  }
  const std::string drive(1, l.nodeDrive);
  ::setenv("SYSTEM", (drive + ":\\").c_str(), 1);
  ::setenv(("VIREO_DRIVE_" + drive).c_str(), l.nodeDir.c_str(), 1);
  if (l.nodeDrive != 'C') ::setenv("VIREO_DRIVE_C", l.cwd.c_str(), 1);
  if (l.fd >= 0) {
    if (l.fd != 3) {
      ::dup2(l.fd, 3);
      ::close(l.fd);
    } else {
      ::fcntl(3, F_SETFD, ::fcntl(3, F_GETFD) & ~FD_CLOEXEC);
    }
  }
  if (!l.comVar.empty()) {
    auto eq = l.comVar.find('=');
    ::setenv(l.comVar.substr(0, eq).c_str(), l.comVar.substr(eq + 1).c_str(), 1);
  }
  if (!l.consoleSocket.empty()) {
    const char* mode = std::getenv("VIREO_CONSOLE");
    std::string base = mode && *mode ? mode : "auto";
    if (base.find("socket:") == std::string::npos)
      ::setenv("VIREO_CONSOLE", (base + ",socket:" + l.consoleSocket).c_str(), 1);
  }
  std::string nodeArg = std::to_string(l.node);
  execlp(l.door.c_str(), l.door.c_str(), nodeArg.c_str(), static_cast<char*>(nullptr));
  std::fprintf(stderr, "vireo-node: cannot start the door %s: %s\n", l.door.c_str(), std::strerror(errno));
  _exit(127);
}

int WaitDoor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

namespace {

int RunNode(const RunOptions& o) {
  int number = o.node;
  if (number == 0)
    if (auto e = FindNodeNumber(o.dir, number)) {
      std::fprintf(stderr, "vireo-node run: %s\n", e->c_str());
      return 1;
    }
  char real[4096];
  std::string dir = ::realpath(o.dir.c_str(), real) ? real : o.dir;
  Node n;
  if (auto e = LoadNode(dir, number, n)) {
    std::fprintf(stderr, "vireo-node run: %s\n", e->c_str());
    return 1;
  }
  std::string err;
  std::string vrPath = *DoorInfoPath(n, &err);
  std::string door = FindDoor(o.door);
  WarnAboutPageIni("run", n.dir, door);

  TelnetCaller caller;
  std::string comVar;
  const int port = n.config[FindField("port")->offset];
  const size_t localOffset = FindField("local")->offset;
  const bool localNode = n.doorInfo[localOffset] != 0;
  if (!o.listen.empty()) {
    if (!caller.Listen(o.listen, err) || !caller.Accept(err)) {
      std::fprintf(stderr, "vireo-node run: %s\n", err.c_str());
      return 1;
    }
    caller.Send("\r\nWelcome to the Vireo BBS stand-in, node " + std::to_string(number) +
                ".\r\nStarting the door...\r\n");
    const bool ansi = FormatField(*FindField("graphics"), n.doorInfo) == "\"ANS\"";
    comVar = "VIREO_COM" + std::to_string(port) + "=fd:3,telnet=on" + CharsetSuffix(o.charset, true, ansi);
  } else if (localNode) {
    const std::string line = "VIREO_COM" + std::to_string(port);
    if (const char* set = std::getenv(line.c_str()); set && *set)
      std::fprintf(stderr,
                   "vireo-node run: the node's local flag is set, so the door runs locally and leaves the caller's "
                   "line %s=%s alone (for a caller on it, make the node with --local 0)\n",
                   line.c_str(), set);
  }
  int code = 0;
  {
    // From here a signal ends the door first and then vireo-node, with the
    // node's record put back as it was.
    HeldSignals held;
    // The BBS writes the door information for a caller on the line, for
    // this run: the node stays a local one for the runs after it.
    const bool clearLocal = !o.listen.empty() && localNode;
    if (clearLocal) {
      n.doorInfo[localOffset] = 0;
      if (!WriteFileAtomic(vrPath, n.doorInfo, &err)) {
        std::fprintf(stderr, "vireo-node run: %s\n", err.c_str());
        return 1;
      }
      std::printf("vireo-node: the node's local flag is cleared for this run, for the caller on the line\n");
    }
    std::vector<uint8_t> before = n.doorInfo;
    std::fflush(stdout);
    DoorLaunch launch{door, n.dir, n.dir, number, o.listen.empty() ? -1 : caller.Fd(), comVar,
                      ConsoleSocketPath(n.dir, number)};
    pid_t pid = SpawnDoor(launch);
    if (pid < 0) {
      std::fprintf(stderr, "vireo-node run: cannot fork: %s\n", std::strerror(errno));
      code = 1;
    } else {
      HeldSignals::PassTo(pid);
      code = WaitDoor(pid);
      HeldSignals::PassTo(0);
      std::printf("\nvireo-node: the door ended with exit code %d\n", code);
    }
    std::vector<uint8_t> after;
    if (!ReadFile(vrPath, after, &err)) {
      std::printf("vireo-node: %s\n", err.c_str());
    } else {
      if (pid >= 0) {
        std::printf("VRDOOR.%d changes:\n", number);
        PrintRecordDiff(before, after, true);
      }
      if (clearLocal && after.size() > localOffset) {
        after[localOffset] = 1;
        if (WriteFileAtomic(vrPath, after, &err))
          std::printf("vireo-node: the node's local flag is set again\n");
        else
          std::fprintf(stderr, "vireo-node run: cannot set the node's local flag again: %s\n", err.c_str());
      }
    }
    std::fflush(stdout);
  }
  if (caller.Connected()) {
    caller.Send("\r\n\r\nYou are back at the BBS. Press any key to hang up.\r\n");
    caller.WaitForKeyOrHangup(o.hangupAfterSeconds);
    caller.Send("\r\nGoodbye!\r\n");
    caller.Close();
  }
  return code;
}

}  // namespace

int RemoveTree(const std::string& dir) {
  return ::nftw(
      dir.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

int CmdRun(const Args& args) {
  RunOptions o;
  std::string err;
  if (!ParseRunArgs(args, o, err)) {
    std::fprintf(stderr, "vireo-node run: %s\n", err.c_str());
    return 1;
  }
  return RunNode(o);
}

int CmdDemo(const Args& args) {
  bool keep = false;
  std::string door = "pager1";
  for (const std::string& a : args) {
    if (a == "--keep") keep = true;
    else if (a == "pager1" || a == "pager2" || a == "pager3") door = a;
    else {
      std::fprintf(stderr, "usage: vireo-node demo [pager1|pager2|pager3] [--keep]\n");
      return 1;
    }
  }
  // A demo's terminal may be closed at any time; the node goes with it.
  HeldSignals held;
  std::string tmplText = TempBase() + "/vireo-demo-XXXXXX";
  std::vector<char> tmpl(tmplText.begin(), tmplText.end());
  tmpl.push_back('\0');
  if (!::mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "vireo-node demo: cannot make a temporary directory: %s\n", std::strerror(errno));
    return 1;
  }
  std::string dir = tmpl.data();
  std::string err = InitNode(dir, {"--capture", "1"}, true);
  if (!err.empty()) {
    RemoveTree(dir);
    std::fprintf(stderr, "vireo-node demo: %s\n", err.c_str());
    return 1;
  }
  std::printf("Demo node in %s\n"
              "The door runs locally: you are both the caller and the sysop.\n"
              "Page with a digit; the password is \"vireo\". Alt-X ends the door, F1 chats.\n",
              dir.c_str());
  std::fflush(stdout);
  RunOptions o;
  o.dir = dir;
  o.door = door;
  int code = RunNode(o);
  if (keep) std::printf("The node is kept in %s\n", dir.c_str());
  else RemoveTree(dir);
  return code;
}

}  // namespace vnode
