#include "tools/vireo-node/server/ssh_link.h"

namespace vnode::server {

std::unique_ptr<SshServer> SshServer::Make(const SshSettings& settings, std::string& error) {
  error = "SSH callers are not taken yet";
  return nullptr;
}

}  // namespace vnode::server
