/*
 * Starts a command for each page on this machine's own nodes and keeps track of it until it has
 * ended. The constructor registers with the hub; from then on OnEvent picks out the paging events
 * and Run spawns the command without waiting for it. Reap has to be called from time to time to
 * collect the ended commands and log the failures. Run, Reap and Running share the set of process
 * ids under m_.
 */
#include "tools/vireo-node/hub/on_page.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vnode::hub {
namespace {

// Environment pairs these with its values by position, so both lists must keep the same order and
// length.
constexpr const char* kVariables[] = {"VIREO_NODE",   "VIREO_CALLER",  "VIREO_OPERATOR",
                                      "VIREO_REASON", "VIREO_SECONDS", "VIREO_ANSWER_URL"};

bool IsPageVariable(const char* entry) {
  for (const char* v : kVariables) {
    const size_t n = std::strlen(v);
    // The '=' must follow at once, so VIREO_NODE does not match an entry such as VIREO_NODE_DIR=x.
    if (std::strncmp(entry, v, n) == 0 && entry[n] == '=') return true;
  }
  return false;
}

std::string Status(int status) {
  if (WIFEXITED(status)) return "ended with exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("was ended by signal ") + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

std::string NodeViewUrl(const std::string& host, int port, const std::string& nodeId) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/node/" + nodeId;
}

OnPage::OnPage(const ServeContext& context) : context_(context) { context_.hub->AddListener(this); }

// Reap does not wait, so a command still running at this point is left to run on.
OnPage::~OnPage() {
  context_.hub->RemoveListener(this);
  Reap();
}

std::vector<std::string> OnPage::Environment(const Node& node, const std::string& answerUrl) {
  std::vector<std::string> env;
  // Inherited entries of the same names are left out first, so the command sees each page variable
  // once, with this page's value.
  for (char** e = environ; *e; ++e)
    if (!IsPageVariable(*e)) env.emplace_back(*e);
  const std::string values[] = {node.id,  node.caller, node.operatorHandle, node.reason, std::to_string(node.seconds),
                                answerUrl};
  for (size_t k = 0; k < std::size(kVariables); ++k) env.push_back(std::string(kVariables[k]) + "=" + values[k]);
  return env;
}

void OnPage::OnEvent(const Event& event) {
  // Another hub's page is that hub's to tell.
  if (event.kind == Event::Kind::kPaging && !event.node.remote) Run(event.node);
}

void OnPage::Run(const Node& node) {
  const std::vector<std::string>& argv = context_.onPage;
  if (argv.empty()) return;
  std::vector<std::string> env = Environment(node, context_.answerUrl ? context_.answerUrl(node.id) : "");
  std::vector<char*> args, envp;
  // args and envp only point into argv and env, so those strings must stay unchanged until
  // posix_spawnp returns.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Nothing to read, and the signals serve holds for itself are the
  // command's own again.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGINT, SIGCHLD, SIGPIPE, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The command leads a process group of its own, so a Ctrl-C at the hub's terminal does not reach
  // it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  const int e = posix_spawnp(&pid, args[0], &files, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  // posix_spawnp returns the error number itself and does not report it through errno.
  if (e != 0) {
    context_.log("node " + node.id + ": cannot run the --on-page command " + argv[0] + ": " + std::strerror(e));
    return;
  }
  std::lock_guard<std::mutex> g(m_);
  children_.insert(pid);
}

// The log is called with m_ held, so it must not call back into Reap or Running.
void OnPage::Reap() {
  std::lock_guard<std::mutex> g(m_);
  for (auto it = children_.begin(); it != children_.end();) {
    int status = 0;
    // Waits for the listed processes one by one, not for any child, so that the exit status of a
    // child started elsewhere in the process is not taken.
    const pid_t r = ::waitpid(*it, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) {
      ++it;
      continue;
    }
    // When waitpid itself fails there is no status to tell of: the id is dropped without a log
    // line.
    if (r > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
      context_.log("the --on-page command " + context_.onPage[0] + " " + Status(status));
    it = children_.erase(it);
  }
}

size_t OnPage::Running() {
  std::lock_guard<std::mutex> g(m_);
  return children_.size();
}

}  // namespace vnode::hub
