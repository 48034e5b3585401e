// `vireo-node serve-chat BBSDIR NODE --line OPTIONS`: the chat with the
// sysop that the door server holds with a caller after the sysop answered
// their page, on descriptor 3 (the caller's line, as the door had it). It
// is a process of its own, as the door is: the chat's screen, keyboard and
// published console are a whole machine of the platform's, one a process,
// and the server's loop must not wait on a chat. Not listed by help: the
// server is the one that runs it.
#include "tools/vireo-node/serve_chat.h"

#include <cstdio>

#include "tools/vireo-node/chat/bbs_chat.h"
#include "tools/vireo-node/chat_caller.h"
#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/held_signals.h"
#include "tools/vireo-node/node.h"
#include "tools/vireo-node/server/chat_end.h"

extern char** environ;

namespace vnode {
namespace {

// The caller's line, as the server hands it to the door and to the chat.
constexpr int kLineFd = 3;
constexpr const char* kLinePrefix = "fd:3";

constexpr Option kServeChatOptions[] = {
    {"line", "OPTIONS", nullptr, "what follows fd:3 in the door's line setting (\",telnet=agreed,...\")"},
    {"kind", "telnet|rlogin|ssh", nullptr, "the caller's line, as the hub's tile names it"},
    {"peer", "HOST:PORT", nullptr, "the caller's address"},
};

int ExitFor(chat::ChatEnd end) {
  switch (end) {
    case chat::ChatEnd::kSysop: return server::kChatEndedBySysop;
    case chat::ChatEnd::kCallerGone: return server::kChatCallerGone;
    case chat::ChatEnd::kNoSysop: return server::kChatNoSysop;
    case chat::ChatEnd::kStopped: break;
  }
  return 1;
}

int CmdServeChat(const CommandLine& line) {
  const std::string dir = line.operands[0];
  const int number = NodeNumberOf(line.operands[1]);
  const std::string what = "vireo-node serve-chat: node " + std::to_string(number) + ": ";
  Node n;
  if (auto e = LoadNode(dir, number, n)) {
    std::fprintf(stderr, "%sno chat: %s\n", what.c_str(), e->c_str());
    return 1;
  }
  // A signal now ends the chat as the sysop would, then vireo-node by it.
  HeldSignals held;
  chat::ChatLine chatLine = chat::OpenChatLine(kLineFd, line.Value("line"), PortOf(n));
  if (!chatLine.line) {
    std::fprintf(stderr, "%sno chat with the caller: %s\n", what.c_str(), chatLine.error.c_str());
    return 1;
  }
  chat::ChatSession s = ChatSessionOf(n);
  s.line = chatLine.line.get();
  s.lineKind = line.Value("kind");
  s.address = line.Value("peer");
  s.lineText = s.lineKind + (s.address.empty() ? "" : " " + s.address) + (chatLine.utf8 ? ", UTF-8" : ", CP437");
  s.consoleSocket = ConsoleSocketPath(dir, number);
  const chat::ChatResult r = chat::HoldChat(s, &HeldSignals::Caught);
  for (const std::string& note : r.notes) std::fprintf(stderr, "%s%s\n", what.c_str(), note.c_str());
  return ExitFor(r.end);
}

// serve's environment, but for what the chat's machine is told by us.
bool Ours(const std::string& entry) {
  const std::string name = entry.substr(0, entry.find('='));
  return name == "VIREO_CONSOLE" || name == "VIREO_BBS";
}

}  // namespace

std::optional<std::string> PrepareServedChat(const std::string& dir, int node, const server::Caller& caller,
                                             const std::string& line, server::DoorStart& start) {
  if (line.rfind(kLinePrefix, 0) != 0) return "the door's line \"" + line + "\" is not its descriptor 3";
  // The program that runs the server, whatever has become of its path since.
  start.path = "/proc/self/exe";
  start.argv = {"vireo-node", kServeChatCommand.name,
                dir,          std::to_string(node),
                "--line",     line.substr(std::char_traits<char>::length(kLinePrefix)),
                "--kind",     std::string(server::LineName(caller.kind)),
                "--peer",     caller.peer};
  start.cwd = dir;
  start.env.clear();
  for (char** e = environ; *e; ++e)
    if (!Ours(*e)) start.env.push_back(*e);
  // No terminal: the sysop types in the published console.
  start.env.push_back("VIREO_CONSOLE=none");
  return std::nullopt;
}

const Command kServeChatCommand = {
    .name = "serve-chat",
    .synopsis = "BBSDIR NODE --line OPTIONS [--kind KIND] [--peer HOST:PORT]",
    .options = kServeChatOptions,
    .minOperands = 2,
    .maxOperands = 2,
    .run = CmdServeChat,
};

}  // namespace vnode
