#include "tools/vireo-node/server/chat_end.h"

#include <signal.h>

namespace vnode::server {

std::string ChatEndedBy(int exitStatus) {
  switch (exitStatus) {
    case kChatEndedBySysop: return "sysop";
    case kChatCallerGone: return "caller";
    case kChatNoSysop: return "nobody";
    // The server's own end of it: SIGTERM, and SIGKILL when that was not
    // heard in time.
    case 128 + SIGTERM:
    case 128 + SIGKILL: return "server";
    default: return "failed";
  }
}

std::string ChatEndText(int exitStatus) {
  const std::string by = ChatEndedBy(exitStatus);
  if (by == "sysop") return "the sysop ended the chat";
  if (by == "caller") return "the caller hung up during the chat";
  if (by == "nobody") return "no chat after all (nobody could type in it)";
  if (by == "server") return "the chat was stopped";
  return "the chat failed with exit code " + std::to_string(exitStatus);
}

}  // namespace vnode::server
