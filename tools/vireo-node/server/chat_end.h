// The chat with the sysop that the door server holds after a page the
// sysop answered runs as a process of its own on the caller's line; its
// exit status says how it ended.
#pragma once

#include <string>

namespace vnode::server {

inline constexpr int kChatEndedBySysop = 0;
inline constexpr int kChatCallerGone = 3;
inline constexpr int kChatNoSysop = 4;  // nobody could type in it: no chat was held
// Any other status is a failure of the chat, or 128 + N when signal N ended
// it (SIGTERM: the server stopped it).

// Who ended it, as the session log says: "sysop", "caller", "server",
// "nobody", "failed".
std::string ChatEndedBy(int exitStatus);
// How it ended, in words for the server's log ("the sysop ended the chat").
std::string ChatEndText(int exitStatus);

}  // namespace vnode::server
