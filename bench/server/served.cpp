/*
 * Runs the server as a child process and reads from its output where it listens. The constructor
 * lets init finish, starts serve on ports the kernel picks, and returns only once both
 * announcements are in the log, so Port and WebPort can answer from then on. The other methods
 * look from outside: at /proc, the session log and the web console. NodesOnTheBoard needs the
 * cookie that SignIn returns.
 */
#include "bench/server/served.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "bench/whole/processes.h"
#include "tests/web/http_client.h"
#include "tests/web/ws_client.h"

namespace bench {
namespace {

// What serve says once it listens: "... taking callers for BBSDIR: telnet
// 127.0.0.1:PORT, ...", and its web console's "listening at URL;".
std::string LineAfter(const std::string& log, const std::string& marker) {
  const size_t at = log.find(marker);
  if (at == std::string::npos) return "";
  // A line without its newline may be half written and would cut a port short, so it counts as not
  // there yet and the constructor looks again.
  const size_t end = log.find('\n', at);
  if (end == std::string::npos) return "";
  return log.substr(at + marker.size(), end - at - marker.size());
}

// A file that cannot be opened reads as empty.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

Served::Served(const ServedOptions& o) : bbs_(o.root + "/bbs"), state_(o.root + "/state") {
  {
    test_support::ProcessOptions init;
    init.argv = {o.vireoNode, "init", bbs_, "--nodes", "1-" + std::to_string(o.nodes)};
    init.argv.insert(init.argv.end(), o.fields.begin(), o.fields.end());
    init.env = test_support::ProgramEnvironment({});
    init.out = init.err = test_support::Stream::Collect();
    test_support::Process p(init);
    // init has to be done before serve opens the directory it makes.
    if (p.Wait() != 0) throw std::runtime_error("vireo-node init failed: " + p.Output());
  }
  // The consoles of drop-file doors, which serve follows too: a runtime
  // directory of this run's own, so that it follows nobody else's.
  const std::string run = o.root + "/run";
  ::mkdir(run.c_str(), 0700);
  test_support::ProcessOptions s;
  // Port 0 lets the kernel choose a free port, which is why the log must be read for the real one.
  s.argv = {o.vireoNode, "serve", bbs_, "--door", o.door, "--web", "127.0.0.1:0", "--state-dir", state_};
  for (const std::string& kind : o.kinds) {
    s.argv.push_back("--" + kind);
    s.argv.push_back("127.0.0.1:0");
  }
  s.argv.insert(s.argv.end(), o.extra.begin(), o.extra.end());
  s.env = test_support::ProgramEnvironment({"VIREO_AUDIO=none", "XDG_RUNTIME_DIR=" + run});
  s.out = s.err = test_support::Stream::Collect();
  serve_ = std::make_unique<test_support::Process>(s);
  const std::string taking = "taking callers for " + bbs_ + ": ";
  const double end = Now() + 30;
  std::string list, web;
  // Both lines are needed. A server that dies early fails here with its output instead of using up
  // the 30 s.
  while (Now() < end && (list.empty() || web.empty())) {
    if (!serve_->Running()) throw std::runtime_error("serve ended: " + serve_->Output());
    serve_->WaitOutput("\n", std::chrono::milliseconds(50));
    const std::string log = serve_->Output();
    list = LineAfter(log, taking);
    web = LineAfter(log, "listening at http://127.0.0.1:");
  }
  if (list.empty() || web.empty()) throw std::runtime_error("serve did not start in 30 s: " + serve_->Output());
  // stoi stops at the first character that is no digit, so whatever follows the port does no harm.
  webPort_ = std::stoi(web);
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    // The list is split at commas, and the space after each must go: Port matches the kind at the
    // very start of an item.
    if (!item.empty() && item.front() == ' ') item.erase(0, 1);
    listening_.push_back(item);
  }
}

// A server already stopped through Stop is not signalled again.
Served::~Served() {
  if (serve_ && serve_->Running()) Stop(12);
}

int Served::Port(const std::string& kind) const {
  for (const std::string& l : listening_)
    if (l.rfind(kind + " ", 0) == 0) return std::stoi(l.substr(l.rfind(':') + 1));
  throw std::runtime_error("serve listens for no " + kind + " callers");
}

std::vector<pid_t> Served::Children() const {
  std::vector<pid_t> kids;
  // The kernel lists children under the thread that started them, so each thread's file is read. A
  // process that is gone gives an empty list, the same as one without doors.
  const std::string tasks = "/proc/" + std::to_string(Pid()) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return kids;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::istringstream list(ReadAll(tasks + "/" + e->d_name + "/children"));
    for (pid_t pid; list >> pid;) kids.push_back(pid);
  }
  closedir(dir);
  return kids;
}

int Served::Descriptors() const { return OpenDescriptors(Pid()); }

// No file yet means no lines, not an error.
std::vector<std::string> Served::Sessions() const {
  std::vector<std::string> lines;
  std::ifstream in(bbs_ + "/sessions.jsonl");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Served::SignIn() const {
  // The token goes into the form's body, so the line end of its file must come off first.
  std::string token = ReadAll(state_ + "/web-token");
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  const std::string origin = "http://127.0.0.1:" + std::to_string(webPort_);
  webtest::HttpAnswer a = webtest::Http({"POST",
                                         origin + "/signin",
                                         {"Origin: " + origin, "Content-Type: application/x-www-form-urlencoded"},
                                         "token=" + token,
                                         ""});
  // Success is the 303 redirect that carries the cookie; another status, even 200, counts as a
  // failure.
  if (a.status != 303) throw std::runtime_error("the web console's sign-in answered " + std::to_string(a.status));
  return a.Cookie("vireo_session");
}

// The limit is in seconds, kept to the millisecond: 0.5 waits 500 ms. On -1 the process has not
// been killed and may still be running.
int Served::Stop(double limit) {
  ::kill(Pid(), SIGTERM);
  const bool ended = serve_->Exited(std::chrono::milliseconds(static_cast<int64_t>(limit * 1000)));
  return ended ? serve_->ExitCode() : -1;
}

// Each call opens a connection of its own and reads the board from its hello, so repeated calls
// see the state anew.
int NodesOnTheBoard(const Served& served, const std::string& cookie, const std::string& state) {
  webtest::WsClient ws(served.WebPort(), "/ws",
                       {"Cookie: " + cookie, "Origin: http://127.0.0.1:" + std::to_string(served.WebPort())});
  // 101 is the answer that accepts a WebSocket upgrade.
  if (ws.Status() != 101) return -1;
  const auto hello = ws.ReceiveUntil(
      [](const std::string& m) {
        // With exceptions off, text that is not JSON gives a value that is no object, so it is
        // passed over.
        const auto j = nlohmann::json::parse(m, nullptr, false);
        return j.is_object() && j.value("t", "") == "hello";
      },
      std::chrono::seconds(10));
  if (!hello) return -1;
  int n = 0;
  const nlohmann::json board = nlohmann::json::parse(*hello);
  if (!board.contains("nodes") || !board.at("nodes").is_array()) return -1;
  // Each comparison adds 1 or 0; an entry that is not an object adds nothing.
  for (const auto& node : board.at("nodes")) n += node.is_object() && node.value("state", "") == state;
  return n;
}

}  // namespace bench
