// --on-page CMD ARG...: a command run at each page of this machine's doors,
// without a shell, its arguments as given and the page in its environment:
//   VIREO_NODE        the node ("3")
//   VIREO_CALLER      the caller's name
//   VIREO_OPERATOR    the operator's handle
//   VIREO_REASON      the caller's reason
//   VIREO_SECONDS     the countdown's length
//   VIREO_ANSWER_URL  the node view's address, where the page is answered
// Caller text goes only into the environment, never into a command line. A
// command that cannot be started or fails is logged; the hub goes on.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/vireo-node/hub/front.h"

namespace vnode::hub {

class OnPage final : public Front, public Listener {
 public:
  // Listens to the context's hub from now on; argv must not be empty.
  explicit OnPage(const ServeContext& context);
  ~OnPage() override;
  OnPage(const OnPage&) = delete;
  OnPage& operator=(const OnPage&) = delete;

  void OnEvent(const Event& event) override;
  // Reaps the commands that have ended, logging those that failed.
  void Reap() override;
  // Commands started and not reaped yet.
  size_t Running();

  // The environment of the command for a page: this process's, with the
  // page's variables in place of any of the same name.
  static std::vector<std::string> Environment(const Node& node, const std::string& answerUrl);

 private:
  void Run(const Node& node);

  ServeContext context_;
  std::mutex m_;
  std::set<pid_t> children_;
};

}  // namespace vnode::hub
