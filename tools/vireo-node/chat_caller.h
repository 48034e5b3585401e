// What the chat after an answered page takes from the node: the caller as
// the door left them in its door information record, and the node's line.
// `run` and the door server's chat read it the same way.
#pragma once

#include <cstdint>
#include <string>

#include "tools/vireo-node/chat/bbs_chat.h"
#include "tools/vireo-node/node.h"

namespace vnode {

// The record's graphics are ANS: the caller's terminal takes ANSI.
bool AnsiCaller(const Node& n);
// The COM port the node's door has its caller on.
int PortOf(const Node& n);
// The chat's session for the node's caller: their name and time left as the
// door wrote them back (the loaded record's where the file cannot be read),
// their terminal, the node and its port. The line is the caller's to fill.
chat::ChatSession ChatSessionOf(const Node& n);

}  // namespace vnode
