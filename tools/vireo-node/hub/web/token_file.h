// The access token of the web console: STATE_DIR/web-token, made once with
// 256 random bits, mode 0600, and kept from then on. The sysop reads it
// from there; it is never printed, logged or put in a URL.
#pragma once

#include <optional>
#include <string>

namespace vnode::hub::web {

struct AccessToken {
  std::string value;
  bool created = false;  // made by this call
};

// Makes STATE_DIR (mode 0700, with its parents) when it is missing, then
// reads the token, or makes it when there is none. A token file that others
// may read, that is not a regular file of this user's, or that holds no
// token of at least 128 bits is refused: empty and why in error.
std::optional<AccessToken> LoadOrCreateToken(const std::string& stateDir, std::string& error);

// Makes DIR and its missing parents, each mode 0700. Why not, or "".
std::string MakePrivateDirs(const std::string& dir);

}  // namespace vnode::hub::web
