#include "tests/server/callers/callers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/themes.h"
#include "tests/support/temp_dir.h"

namespace callers {

std::string TempDir() { return test_support::MakeTempDir("callers-test"); }

std::string Which(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
  ADD_FAILURE() << program << " is not installed (scripts/install-deps)";
  return program;
}

std::string Pager(int n) { return std::string(PAGER_BIN_DIR) + "/pager" + std::to_string(n); }

Served::Served(const Options& o)
    : dir_(TempDir()), bbs_(dir_ + "/bbs"), state_(dir_ + "/state"), config_(dir_ + "/serve.conf") {
  {
    test_support::ProcessOptions init;
    init.argv = {VNODE_BIN, "init", bbs_, "--nodes", o.nodes};
    init.env = test_support::ProgramEnvironment({});
    init.out = init.err = test_support::Stream::Collect();
    test_support::Process p(init);
    if (p.Wait() != 0) ADD_FAILURE() << "vireo-node init: " << p.Output();
  }
  // The consoles of drop-file doors, which serve follows too, in a
  // directory of this test's own.
  const std::string run = dir_ + "/run";
  ::mkdir(run.c_str(), 0700);
  test_support::ProcessOptions s;
  s.argv = {VNODE_BIN, "serve", bbs_, "--web", "127.0.0.1:0", "--state-dir", state_};
  for (const std::string& door : o.doors.empty() ? std::vector<std::string>{Pager(1), Pager(2)} : o.doors) {
    s.argv.push_back("--door");
    s.argv.push_back(door);
  }
  s.cwd = o.cwd;
  WriteConfig(o.config);
  s.argv.push_back("--config");
  s.argv.push_back(config_);
  if (o.listeners.empty() && o.defaultListeners) {
    for (const char* kind : {"--telnet", "--rlogin", "--ssh"}) {
      s.argv.push_back(kind);
      s.argv.push_back("127.0.0.1:0");
    }
  }
  s.argv.insert(s.argv.end(), o.listeners.begin(), o.listeners.end());
  s.argv.insert(s.argv.end(), o.extra.begin(), o.extra.end());
  std::vector<std::string> env = {"VIREO_AUDIO=none", "XDG_RUNTIME_DIR=" + run};
  env.insert(env.end(), o.env.begin(), o.env.end());
  s.env = test_support::ProgramEnvironment(env);
  if (!o.sockets.empty()) {
    // LISTEN_PID is the pid of the program that takes the sockets: the
    // shell's, which exec keeps.
    s.fds = o.sockets;
    s.env.push_back("LISTEN_FDS=" + std::to_string(o.sockets.size()));
    std::vector<std::string> argv = {"/bin/sh", "-c", "LISTEN_PID=$$ exec \"$0\" \"$@\""};
    argv.insert(argv.end(), s.argv.begin(), s.argv.end());
    s.argv = argv;
  }
  s.out = s.err = test_support::Stream::Collect();
  serve_ = std::make_unique<test_support::Process>(s);
  const std::string taking = "taking callers for " + bbs_ + ": ";
  std::string out;
  const bool started = WaitUntil([&] {
    out = serve_->Output();
    const size_t at = out.find(taking);
    return at != std::string::npos && out.find('\n', at) != std::string::npos;
  });
  if (!started) {
    ADD_FAILURE() << "serve did not start: " << out;
    return;
  }
  const size_t from = out.find(taking) + taking.size();
  std::istringstream list(out.substr(from, out.find('\n', from) - from));
  for (std::string item; std::getline(list, item, ',');) {
    if (item.front() == ' ') item.erase(0, 1);
    listening_.push_back(item);
  }
}

int Served::Port(const std::string& kind) const {
  for (const std::string& l : listening_)
    if (l.rfind(kind + " ", 0) == 0) return std::stoi(l.substr(l.rfind(':') + 1));
  ADD_FAILURE() << "serve listens for no " << kind << " callers";
  return 0;
}

void Served::WriteConfig(const std::string& text) const {
  const std::string part = config_ + ".new";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) ADD_FAILURE() << "cannot write " << part;
  }
  if (::rename(part.c_str(), config_.c_str()) != 0) ADD_FAILURE() << "cannot write " << config_;
}

std::string Served::Reload() {
  const size_t from = serve_->Output().size();
  if (::kill(serve_->Pid(), SIGHUP) != 0) ADD_FAILURE() << "cannot send SIGHUP";
  std::string said;
  const bool ended = WaitUntil([&] {
    said = serve_->Output().substr(from);
    for (const char* end : {"vireo-node serve: reloaded ", "vireo-node serve: reload refused"}) {
      const size_t at = said.find(end);
      if (at != std::string::npos && said.find('\n', at) != std::string::npos) return true;
    }
    return false;
  });
  return ended ? said : "";
}

int PortIn(const std::string& log, const std::string& listener, const std::string& what) {
  const size_t at = log.find(listener);
  if (at == std::string::npos) return 0;
  const size_t colon = log.find(':', at + listener.size());
  const size_t end = log.find(' ', colon);
  if (colon == std::string::npos || end == std::string::npos || log.compare(end + 1, what.size(), what) != 0) return 0;
  return std::stoi(log.substr(colon + 1, end - colon - 1));
}

std::vector<nlohmann::json> Served::Sessions() const {
  std::vector<nlohmann::json> lines;
  std::ifstream in(bbs_ + "/sessions.jsonl");
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

bool Served::WaitSessions(size_t n) {
  return WaitUntil([&] { return Sessions().size() >= n; });
}

namespace {

test_support::ProcessOptions ClientOptions(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  test_support::ProcessOptions o;
  o.argv = argv;
  std::vector<std::string> set = {"TERM=xterm"};
  set.insert(set.end(), env.begin(), env.end());
  o.env = test_support::ProgramEnvironment(set);
  o.pty = true;
  o.collectTerminal = true;
  o.in = o.out = o.err = test_support::Stream::Terminal();
  return o;
}

}  // namespace

Client::Client(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : p_(ClientOptions(argv, env)), screen_(25, e2e::LineCharset::kUtf8, e2e::AnsiTerminal::Family::kXterm) {}

std::vector<std::string> Client::Telnet(int port, const std::string& host) {
  return {Which("telnet"), host, std::to_string(port)};
}

std::vector<std::string> Client::Rlogin(int port, const std::string& serverUser) {
  return {Which("rlogin"), "-l", serverUser, "-p", std::to_string(port), "127.0.0.1"};
}

// A new host key every run is accepted, and nothing is asked: the server
// lets anyone in without a password (or by the key given in more).
std::vector<std::string> Client::Ssh(int port, const std::string& user, const std::vector<std::string>& more) {
  std::vector<std::string> argv = {Which("ssh"),
                                   "-o",
                                   "StrictHostKeyChecking=no",
                                   "-o",
                                   "UserKnownHostsFile=/dev/null",
                                   "-o",
                                   "BatchMode=yes",
                                   "-o",
                                   "LogLevel=ERROR",
                                   "-p",
                                   std::to_string(port)};
  argv.insert(argv.end(), more.begin(), more.end());
  argv.push_back(user + "@127.0.0.1");
  return argv;
}

void Client::Pump() {
  const std::string out = p_.Output();
  if (out.size() > seen_) {
    screen_.Receive(out.substr(seen_));
    seen_ = out.size();
  }
  const std::string answers = screen_.TakeAnswers();
  if (!answers.empty()) p_.Type(answers);
}

bool Client::WaitScreen(const std::function<bool(const e2e::AnsiTerminal&)>& done, std::chrono::milliseconds limit) {
  return WaitUntil(
      [&] {
        Pump();
        return done(screen_);
      },
      limit);
}

bool Client::WaitText(const std::string& text, std::chrono::milliseconds limit) {
  return WaitScreen([&](const e2e::AnsiTerminal& t) { return t.Text().find(text) != std::string::npos; }, limit);
}

bool Client::WaitMenu(const std::string& program) {
  return WaitScreen([&](const e2e::AnsiTerminal& t) { return ShowsMenu(t, program); });
}

bool Client::WaitCharacterMode() {
  return WaitUntil([&] {
    Pump();
    struct termios t {};
    return ::tcgetattr(p_.Terminal(), &t) == 0 && !(t.c_lflag & ICANON);
  });
}

void Client::Resize(int rows, int cols) {
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ::ioctl(p_.Terminal(), TIOCSWINSZ, &ws);
}

bool ShowsMenu(const e2e::AnsiTerminal& screen, const std::string& program) {
  for (const e2e::ThemeGeometry& theme : e2e::Themes()) {
    if (theme.program != program) continue;
    const char* handles[] = {"Sysop", "Co-Sysop", "Tech"};
    for (int i = 1; i <= 3; ++i) {
      const std::string handle = handles[i - 1];
      if (e2e::Columns(screen.Row(theme.MenuRow(i)), 22, static_cast<int>(handle.size())) != handle) return false;
    }
    return true;
  }
  return false;
}

std::string ReceiveUntilClosed(int port, const std::string& from) {
  test_support::ProcessOptions o;
  const std::string bind = from.empty() ? "" : ",bind=" + from;
  o.argv = {Which("socat"), "-u", "TCP:127.0.0.1:" + std::to_string(port) + bind, "STDOUT"};
  o.env = test_support::ProgramEnvironment({});
  o.out = test_support::Stream::Collect();
  o.group = test_support::ProcessOptions::Group::kGroup;
  test_support::Process p(o);
  if (p.Wait() != 0) ADD_FAILURE() << "socat ended with " << p.ExitCode();
  return p.Output();
}

RawConnection::RawConnection(int port, const std::string& from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in local {};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  struct sockaddr_in server {};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
    Close();
}

RawConnection::~RawConnection() { Close(); }

void RawConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string RawConnection::Receive(std::chrono::milliseconds limit) {
  struct pollfd p = {fd_, POLLIN, 0};
  if (fd_ < 0 || ::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return "";
  char buf[4096];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

bool RawConnection::ClosedByServer(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p = {fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return true;
  }
  return false;
}

}  // namespace callers
