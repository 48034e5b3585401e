// Where the web console joins serve: it is made here from the context
// (the hub, --web, the state directory, the log) once the hub runs, and
// stopped with the hub.
#include "tools/vireo-node/serve.h"

namespace vnode {

std::unique_ptr<hub::Front> StartWebConsole(hub::ServeContext& context, std::string& error) {
  error.clear();
  return nullptr;
}

}  // namespace vnode
