/*
 * Gathers what a chat session needs from a node, preferring the record on disk to the loaded one
 * and checking its size before each read from it.
 */
#include "tools/vireo-node/chat_caller.h"

#include <algorithm>
#include <vector>

#include "tools/vireo-node/fields.h"

namespace vnode {

// The formatted value carries its quotes, so they are part of the comparison.
bool AnsiCaller(const Node& n) { return FormatField(*FindField("graphics"), n.doorInfo) == "\"ANS\""; }

int PortOf(const Node& n) { return n.config[FindField("port")->offset]; }

chat::ChatSession ChatSessionOf(const Node& n) {
  chat::ChatSession s;
  s.ansi = AnsiCaller(n);
  s.node = n.number;
  s.com = PortOf(n);
  std::string err;
  std::vector<uint8_t> record = n.doorInfo;
  if (auto path = DoorInfoPath(n, &err)) ReadFile(*path, record, &err);
  const size_t at = static_cast<size_t>(FindField("name")->offset);
  // The name's first byte is its length, capped at the field's capacity in case the record claims
  // more.
  const size_t length = std::min<size_t>(record.size() > at ? record[at] : 0, FindField("name")->capacity);
  if (at + 1 + length <= record.size()) s.callerName.assign(record.begin() + at + 1, record.begin() + at + 1 + length);
  const size_t t = static_cast<size_t>(FindField("time")->offset);
  // Low byte first; the top byte is widened unsigned before its shift reaches the sign bit.
  if (t + 4 <= record.size())
    s.timeLeft = static_cast<int32_t>(record[t] | record[t + 1] << 8 | record[t + 2] << 16 |
                                      static_cast<uint32_t>(record[t + 3]) << 24);
  return s;
}

}  // namespace vnode
