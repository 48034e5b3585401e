/*
 * Gives a line's kind its word and decides whether a client's name is fit to use.
 */
#include "tools/vireo-node/server/caller.h"

namespace vnode::server {

std::string_view LineName(LineKind kind) {
  switch (kind) {
    case LineKind::kTelnet: return "telnet";
    case LineKind::kRlogin: return "rlogin";
    case LineKind::kSsh: return "ssh";
  }
  return "";
}

bool AcceptableName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  // Bytes above 0x7F fail whether char is signed (negative) or not.
  for (char c : name)
    if (c < 0x20 || c > 0x7E) return false;
  return name.find_first_not_of(' ') != std::string_view::npos;
}

}  // namespace vnode::server
