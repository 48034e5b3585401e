// Where the web console joins serve: it is made here from the context
// (the hub, --web and its TLS or proxy, the state directory, the log) once
// the hub runs, and stopped with the hub. Its pages, scripts and styles are
// the installation's (PREFIX/share/vireo-pager/web); the screen's font is
// DejaVu Sans Mono of Debian's fonts-dejavu-core, served when it is there.
#include <memory>
#include <utility>

#include "tools/vireo-node/hub/web/web_console.h"
#include "tools/vireo-node/node.h"
#include "tools/vireo-node/serve.h"

namespace vnode {
namespace {

constexpr const char* kScreenFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

class WebFront : public hub::Front {
 public:
  explicit WebFront(std::unique_ptr<hub::web::WebConsole> console) : console_(std::move(console)) {}

 private:
  std::unique_ptr<hub::web::WebConsole> console_;
};

}  // namespace

std::unique_ptr<hub::Front> StartWebConsole(hub::ServeContext& context, std::string& error) {
  error.clear();
  hub::web::WebOptions o;
  const bool v6 = context.webHost.find(':') != std::string::npos;
  o.bind = (v6 ? "[" + context.webHost + "]" : context.webHost) + ":" + std::to_string(context.webPort);
  o.stateDir = context.stateDir;
  o.tlsCert = context.tlsCert;
  o.tlsKey = context.tlsKey;
  o.behindProxy = context.behindProxy;
  o.assetsDir = SharedDir() + "/web";
  o.fontFile = kScreenFont;
  if (context.log) o.log = [log = context.log](const std::string& line) { log("web: " + line); };
  auto console = hub::web::StartWebConsole(*context.hub, o, error);
  if (!console) {
    error = "web console: " + error;
    return nullptr;
  }
  context.webPort = console->Port();
  return std::make_unique<WebFront>(std::move(console));
}

}  // namespace vnode
