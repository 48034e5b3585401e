// vireo-node run and demo: start a door the way the BBS does.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/remote/remote_console.h"
#include "platform/screen/screen.h"
#include "tools/vireo-node/charset_option.h"
#include "tools/vireo-node/chat/bbs_chat.h"
#include "tools/vireo-node/chat/page_watch.h"
#include "tools/vireo-node/chat_caller.h"
#include "tools/vireo-node/command_line.h"
#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/fields.h"
#include "tools/vireo-node/held_signals.h"
#include "tools/vireo-node/launch.h"
#include "tools/vireo-node/make_node.h"
#include "tools/vireo-node/node.h"
#include "tools/vireo-node/pageini_check.h"
#include "tools/vireo-node/saved_terminal.h"
#include "tools/vireo-node/telnet_caller.h"

namespace vnode {
namespace {

// The port of HOST:PORT (or of PORT alone): 1 to 65535, or 0 for any free
// one, which the listener then names. Anything else would be cut down to
// some other port without a word.
std::optional<std::string> CheckListen(const std::string& where) {
  const size_t colon = where.rfind(':');
  const std::string port = colon == std::string::npos ? where : where.substr(colon + 1);
  bool ok = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (ok) ok = std::stol(port) <= 65535;
  if (ok) return std::nullopt;
  return where + ": the port \"" + port + "\" is not a number from 1 to 65535 (or 0 for any free port)";
}

// At most a day, which keeps the wait's milliseconds within a poll's reach.
constexpr int kMaxHangupSeconds = 86400;

std::optional<std::string> CheckSeconds(const std::string& value) {
  const bool ok = !value.empty() && value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos &&
                  std::stoi(value) <= kMaxHangupSeconds;
  if (ok) return std::nullopt;
  return "must be a whole number of seconds from 0 to " + std::to_string(kMaxHangupSeconds);
}

constexpr Option kRunOptions[] = {
    {"node", "N", CheckNodeNumber, "the node of DIR, 1 to 255 (when DIR holds several)"},
    {"listen", "HOST:PORT", CheckListen, "wait there for one telnet caller (PORT alone: on 127.0.0.1)"},
    {"charset", "utf8|cp437|auto", CheckCharset, "the listen caller's character set [auto for ANSI graphics]"},
    {"hangup-after", "SECONDS", CheckSeconds, "how long the caller is kept after the door, or the chat after it [60]"},
};

// The exit status of a demo refused for want of a terminal to play it on:
// the status of a wrong use, as check's; no door has run.
constexpr int kNoTerminal = 2;

constexpr Option kDemoOptions[] = {
    {"keep", nullptr, nullptr, "keep the demo node afterwards (its path is printed)"},
};

struct RunOptions {
  std::string dir;
  std::string door;
  int node = 0;        // 0: the one node in dir
  std::string listen;  // HOST:PORT, empty = no caller line
  int hangupAfterSeconds = 60;
  std::string charset;  // --charset; empty: auto for an ANSI caller
};

int Fail(const std::string& what) {
  std::fprintf(stderr, "vireo-node run: %s\n", what.c_str());
  return 1;
}

// The node the run is for, read: the one node in the directory, or --node's.
std::optional<std::string> LoadRunNode(const RunOptions& o, Node& n) {
  int number = o.node;
  if (number == 0)
    if (auto e = FindNodeNumber(o.dir, number)) return e;
  char real[PATH_MAX];
  return LoadNode(::realpath(o.dir.c_str(), real) ? real : o.dir, number, n);
}

// run publishes the door's console in the node directory, unless the
// sysop's VIREO_CONSOLE names a socket of its own. Where the door cannot,
// it would stop with a complaint about VIREO_CONSOLE, which the sysop never
// set; said here instead, naming what they can change.
std::optional<std::string> CheckConsolePlace(const Node& n) {
  if (GivenConsoleSocket()) return std::nullopt;
  const std::string why = pc::remote::CheckPlace(ConsoleSocketPath(n.dir, n.number));
  if (why.empty()) return std::nullopt;
  return "cannot publish the door's console in the node directory: " + why + " (make " + n.dir +
         " writable by you alone, or name another socket with VIREO_CONSOLE=socket:PATH); the door was not started";
}

bool LocalFlag(const Node& n) { return n.doorInfo[FindField("local")->offset] != 0; }

// What follows the caller's descriptor in the line setting of the door's
// COM port, and of the chat's line after it.
std::string LineOptions(const RunOptions& o, const Node& n) {
  return ",telnet=on" + CharsetSuffix(o.charset, true, AnsiCaller(n));
}

// The --listen caller, answered and greeted; the door's line for them.
std::optional<std::string> AnswerCaller(const RunOptions& o, const Node& n, TelnetCaller& caller, std::string& comVar) {
  std::string err;
  if (!caller.Listen(o.listen, err) || !caller.Accept(err)) return err;
  caller.Send("\r\nWelcome to the Vireo BBS stand-in, node " + std::to_string(n.number) +
              ".\r\nStarting the door...\r\n");
  comVar = "VIREO_COM" + std::to_string(PortOf(n)) + "=fd:3" + LineOptions(o, n);
  return std::nullopt;
}

// A local node's door runs locally even when the environment gives its port
// a caller's line; the sysop who set that line hears why nobody is on it.
void SayWhenTheLineIsLeftAlone(const Node& n) {
  if (!LocalFlag(n)) return;
  const std::string line = "VIREO_COM" + std::to_string(n.config[FindField("port")->offset]);
  if (const char* set = std::getenv(line.c_str()); set && *set)
    std::fprintf(stderr,
                 "vireo-node run: the node's local flag is set, so the door runs locally and leaves the caller's "
                 "line %s=%s alone (for a caller on it, make the node with --local 0)\n",
                 line.c_str(), set);
}

// The BBS writes the door information for a caller on the line, for this
// run: the node stays a local one for the runs after it.
std::optional<std::string> WriteLocalFlag(const std::string& path, std::vector<uint8_t>& doorInfo, uint8_t flag) {
  std::string err;
  doorInfo[FindField("local")->offset] = flag;
  if (!WriteFileAtomic(path, doorInfo, &err)) return err;
  return std::nullopt;
}

// What the door wrote back, and the local flag set again after a run that
// cleared it.
void ReportChanges(const Node& n, const std::string& path, const std::vector<uint8_t>& before, bool doorRan,
                   bool setLocalAgain) {
  std::string err;
  std::vector<uint8_t> after;
  if (!ReadFile(path, after, &err)) {
    std::printf("vireo-node: %s\n", err.c_str());
    return;
  }
  if (doorRan) {
    std::printf("VRDOOR.%d changes:\n", n.number);
    PrintRecordDiff(before, after, true);
  }
  if (setLocalAgain && after.size() > static_cast<size_t>(FindField("local")->offset)) {
    if (auto e = WriteLocalFlag(path, after, 1))
      std::fprintf(stderr, "vireo-node run: cannot set the node's local flag again: %s\n", e->c_str());
    else std::printf("vireo-node: the node's local flag is set again\n");
  }
}

// Runs the door on the node and says how it ended and what it changed; the
// door's exit status. A signal meanwhile ends the door first and then
// vireo-node, with the node's record put back as it was. With a caller on
// the line the door's console is followed for the outcome of a page.
int RunDoorOnNode(const RunOptions& o, Node& n, const std::string& door, const TelnetCaller& caller,
                  const std::string& comVar, chat::PageOutcome& outcome, std::string& consoleSocket) {
  HeldSignals held;
  std::string err;
  const std::string path = *DoorInfoPath(n, &err);
  const bool clearLocal = !o.listen.empty() && LocalFlag(n);
  if (clearLocal) {
    if (auto e = WriteLocalFlag(path, n.doorInfo, 0)) return Fail(*e);
    std::printf("vireo-node: the node's local flag is cleared for this run, for the caller on the line\n");
  }
  const std::vector<uint8_t> before = n.doorInfo;
  std::fflush(stdout);
  DoorLaunch launch{
      door, n.dir, n.dir, n.number, o.listen.empty() ? -1 : caller.Fd(), comVar, ConsoleSocketPath(n.dir, n.number)};
  const SavedTerminal terminal;
  launch.bbsIsUs = true;
  consoleSocket = PublishedConsole(launch);
  const pid_t pid = SpawnDoor(launch);
  int code = 1;
  if (pid < 0) {
    std::fprintf(stderr, "vireo-node run: cannot fork: %s\n", std::strerror(errno));
  } else {
    std::unique_ptr<chat::PageWatch> watch;
    if (!o.listen.empty() && !consoleSocket.empty()) watch = std::make_unique<chat::PageWatch>(consoleSocket, pid);
    code = WaitDoor(pid);
    terminal.Restore();
    if (watch) outcome = watch->Finish();
    std::printf("\nvireo-node: the door ended with exit code %d\n", code);
  }
  ReportChanges(n, path, before, pid >= 0, clearLocal);
  std::fflush(stdout);
  return code;
}

bool StopAsked() { return HeldSignals::Caught(); }

// After a page the sysop answered, the BBS's chat with the caller. False
// when the caller hung up during it.
bool ChatAfterAnswer(const RunOptions& o, const Node& n, const TelnetCaller& caller, const chat::PageOutcome& outcome,
                     const std::string& consoleSocket) {
  if (!outcome.followed && !outcome.note.empty())
    std::printf("vireo-node: the door's console was not followed, so no chat follows a page: %s\n",
                outcome.note.c_str());
  if (!outcome.answered) return true;
  HeldSignals held;
  chat::ChatLine line = chat::OpenChatLine(caller.Fd(), LineOptions(o, n), PortOf(n));
  if (!line.line) {
    std::fprintf(stderr, "vireo-node run: no chat with the caller: %s\n", line.error.c_str());
    return true;
  }
  chat::ChatSession s = ChatSessionOf(n);
  s.line = line.line.get();
  const std::string address = line.line->PeerAddress();
  s.lineText = "telnet" + (address.empty() ? "" : " " + address) + (line.utf8 ? ", UTF-8" : ", CP437");
  s.consoleSocket = consoleSocket;
  std::printf("vireo-node: the sysop answered the page%s; the chat with the caller begins (%s; Alt-X ends it)\n",
              outcome.from.empty() ? "" : (" from " + outcome.from).c_str(), line.utf8 ? "UTF-8" : "CP437");
  std::fflush(stdout);
  const chat::ChatResult r = chat::HoldChat(s, &StopAsked);
  for (const std::string& note : r.notes) std::fprintf(stderr, "vireo-node run: %s\n", note.c_str());
  const char* how = r.end == chat::ChatEnd::kSysop        ? "the sysop ended the chat"
                    : r.end == chat::ChatEnd::kCallerGone ? "the caller hung up during the chat"
                    : r.end == chat::ChatEnd::kStopped
                        ? "the chat was stopped"
                        : "no chat after all: the sysop has neither a terminal nor the chat's console to type in";
  std::printf("vireo-node: %s\n", how);
  std::fflush(stdout);
  return r.end != chat::ChatEnd::kCallerGone;
}

void SeeCallerOff(TelnetCaller& caller, int hangupAfterSeconds) {
  caller.Send("\r\n\r\nYou are back at the BBS. Press any key to hang up.\r\n");
  caller.WaitForKeyOrHangup(hangupAfterSeconds);
  caller.Send("\r\nGoodbye!\r\n");
  caller.Close();
}

int RunNode(const RunOptions& o) {
  Node n;
  if (auto e = LoadRunNode(o, n)) return Fail(*e);
  if (auto e = CheckConsolePlace(n)) return Fail(*e);
  const std::string door = FindDoor(o.door);
  WarnAboutPageIni("run", n.dir, door);
  TelnetCaller caller;
  std::string comVar;
  if (!o.listen.empty()) {
    if (auto e = AnswerCaller(o, n, caller, comVar)) return Fail(*e);
  } else {
    SayWhenTheLineIsLeftAlone(n);
  }
  chat::PageOutcome outcome;
  std::string consoleSocket;
  const int code = RunDoorOnNode(o, n, door, caller, comVar, outcome, consoleSocket);
  if (caller.Connected()) {
    if (ChatAfterAnswer(o, n, caller, outcome, consoleSocket)) SeeCallerOff(caller, o.hangupAfterSeconds);
    else caller.Close();
  }
  return code;
}

int CmdRun(const CommandLine& line) {
  RunOptions o;
  o.dir = line.operands[0];
  o.door = line.operands[1];
  if (line.Has("node")) o.node = NodeNumberOf(line.Value("node"));
  o.listen = line.Value("listen");
  o.charset = line.Value("charset");
  if (line.Has("hangup-after")) o.hangupAfterSeconds = std::stoi(line.Value("hangup-after"));
  if (!o.charset.empty() && o.listen.empty())
    return Refuse(kRunCommand, "--charset is for the caller's line of --listen");
  return RunNode(o);
}

int CmdDemo(const CommandLine& line) {
  RunOptions o;
  o.door = line.operands.empty() ? "pager1" : line.operands[0];
  if (o.door != "pager1" && o.door != "pager2" && o.door != "pager3")
    return Refuse(kDemoCommand, "\"" + o.door + "\" is not pager1, pager2 or pager3");
  // The demo is played at the door's local console; without one to draw on
  // the door would wait for keys nobody can send it.
  if (auto why = pc::screen::WhyHeadless()) {
    std::fprintf(stderr,
                 "vireo-node demo: the door would run headless here (%s) and no key would reach it; run the demo in "
                 "a terminal that shows it (TERM=xterm-256color, say), or make a node with vireo-node init DIR, "
                 "start the door with vireo-node run DIR %s and answer it from another terminal with vireo-node "
                 "attach --node 1 DIR\n",
                 why->c_str(), o.door.c_str());
    return kNoTerminal;
  }
  // A demo's terminal may be closed at any time; the node goes with it.
  HeldSignals held;
  if (auto e = MakeTempDir("vireo-demo", o.dir)) {
    std::fprintf(stderr, "vireo-node demo: cannot make a temporary directory: %s\n", e->c_str());
    return 1;
  }
  if (auto e = InitNode(o.dir, NodeSettings{1, {{"capture", "1"}}}, true)) {
    RemoveTree(o.dir);
    std::fprintf(stderr, "vireo-node demo: %s\n", e->c_str());
    return 1;
  }
  std::printf(
      "Demo node in %s\n"
      "The door runs locally: you are both the caller and the sysop.\n"
      "Page with a digit; the password is \"vireo\". Alt-X ends the door, F1 chats.\n",
      o.dir.c_str());
  std::fflush(stdout);
  const int code = RunNode(o);
  if (line.Has("keep")) std::printf("The node is kept in %s\n", o.dir.c_str());
  else RemoveTree(o.dir);
  return code;
}

}  // namespace

const Command kRunCommand = {
    .name = "run",
    .synopsis = "DIR DOOR [--node N] [--listen HOST:PORT] [--charset utf8|cp437|auto]\n[--hangup-after SECONDS]",
    .options = kRunOptions,
    .minOperands = 2,
    .maxOperands = 2,
    .run = CmdRun,
};

const Command kDemoCommand = {
    .name = "demo",
    .synopsis = "[pager1|pager2|pager3] [--keep]",
    .options = kDemoOptions,
    .maxOperands = 1,
    .run = CmdDemo,
};

}  // namespace vnode
