/*
 * Starts the tests' programs as child processes and plays the telnet caller who talks to them.
 * Each process constructor only turns its arguments into options for the shared process class,
 * either with piped or null streams or on a pseudo-terminal. A caller's reader thread feeds what
 * arrives through the telnet peer into data_, which the test's thread searches under the same
 * mutex. ParsePort finds the port in a program's output, Dial connects to it, and the caller built
 * on that socket closes it.
 */
#include "tests/bbs/bbs_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace bbs {

std::string TempDir() { return test_support::MakeTempDir("vireo-bbs"); }

std::string VireoNode() { return std::string(BBS_BUILD_DIR) + "/bin/vireo-node"; }
std::string Pager(int n) { return std::string(BBS_BUILD_DIR) + "/pager/pager" + std::to_string(n); }

namespace {

test_support::ProcessOptions ChildOptions(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                          const std::string& cwd, int keepFd, int stdioFd) {
  test_support::ProcessOptions o;
  o.argv = argv;
  // The default goes first, so a VIREO_AUDIO given in env comes after it in the list.
  std::vector<std::string> settings = {"VIREO_AUDIO=none"};
  settings.insert(settings.end(), env.begin(), env.end());
  o.env = test_support::ProgramEnvironment(settings);
  o.cwd = cwd;
  o.group = test_support::ProcessOptions::Group::kGroup;
  o.in = stdioFd >= 0 ? test_support::Stream::Fd(stdioFd) : test_support::Stream::Null();
  o.out = stdioFd >= 0 ? test_support::Stream::Fd(stdioFd) : test_support::Stream::Collect();
  o.err = test_support::Stream::Collect();
  // The descriptor keeps its number in the child, because a drop file may name it by that number.
  if (keepFd >= 0) o.fds.emplace_back(keepFd, keepFd);
  return o;
}

test_support::ProcessOptions PtyOptions(const std::vector<std::string>& argv) {
  test_support::ProcessOptions o;
  o.argv = argv;
  o.env = test_support::ProgramEnvironment({"TERM=xterm"});
  o.pty = true;
  o.in = o.out = o.err = test_support::Stream::Terminal();
  o.collectTerminal = true;
  return o;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
             int keepFd, int stdioFd)
    : Process(ChildOptions(argv, env, cwd, keepFd, stdioFd)) {}

PtyProgram::PtyProgram(const std::vector<std::string>& argv) : Process(PtyOptions(argv)) {}

int TelnetCaller::Dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The peer's callbacks run with m_ held: on the reader thread for what
// arrives, on the test's for what it sends.
TelnetCaller::TelnetCaller(int fd)
    : fd_(fd),
      peer_(
          test_support::TelnetPeer::Mode::kBinary,
          [this](const char* data, size_t n) { (void)!send(fd_, data, n, MSG_NOSIGNAL); },
          [this](const char* data, size_t n) { data_.append(data, n); }) {
  // Started only once the other members are built, since the thread uses them at once.
  reader_ = std::thread([this] { Reader(); });
}

void TelnetCaller::Reader() {
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the stream, whether the peer ended it or Close shut it down; errors count
    // as closed too.
    if (n <= 0) {
      std::lock_guard<std::mutex> g(m_);
      closed_ = true;
      return;
    }
    // Locked only after recv returns, so a silent line never blocks Send or Received.
    std::lock_guard<std::mutex> g(m_);
    peer_.Receive(buf, static_cast<size_t>(n));
  }
}

TelnetCaller::~TelnetCaller() {
  Close();
  if (reader_.joinable()) reader_.join();
}

void TelnetCaller::Send(const std::string& s) {
  std::lock_guard<std::mutex> g(m_);
  peer_.Send(s);
}

std::string TelnetCaller::Received() {
  std::lock_guard<std::mutex> g(m_);
  return data_;
}

// Searches everything received so far, so text that arrived earlier matches at once, even if a
// second occurrence was meant.
bool TelnetCaller::WaitFor(const std::string& text, std::chrono::milliseconds limit) {
  return WaitUntil([&] { return Received().find(text) != std::string::npos; }, limit);
}

bool TelnetCaller::Closed() {
  std::lock_guard<std::mutex> g(m_);
  return closed_;
}

// Shutdown wakes the reader from recv, and the descriptor is closed only after the join, so the
// thread cannot read from a reused number. A second call finds nothing left to do.
void TelnetCaller::Close() {
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int ParsePort(const std::string& out) {
  auto p = out.find("127.0.0.1:");
  if (p == std::string::npos) return -1;
  return std::atoi(out.c_str() + p + 10);
}

}  // namespace bbs
