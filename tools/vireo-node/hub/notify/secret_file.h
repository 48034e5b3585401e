// Secrets the hub sends to a service (an ntfy access token, a broker's
// password) come from files, never from the command line, where every
// user of the machine could read them in the process list.
#pragma once

#include <optional>
#include <string>

namespace vnode::hub {

enum class SecretKind {
  kToken,     // visible ASCII only: it goes into an HTTP header
  kPassword,  // any text without control characters
};

// The secret in path: one line (a final line end is not part of it), at
// most 4 KiB, in a regular file that only its owner (this user or root)
// may read. On a refusal, why, without a word of the file's content.
std::optional<std::string> ReadSecretFile(const std::string& path, SecretKind kind, std::string& why);

}  // namespace vnode::hub
