#include "tests/bbs/bbs_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace bbs {

std::string TempDir() {
  char t[] = "/tmp/vireo-bbs-XXXXXX";
  if (!mkdtemp(t)) throw std::runtime_error("mkdtemp");
  return t;
}

std::string VireoNode() { return std::string(BBS_BUILD_DIR) + "/bin/vireo-node"; }
std::string Pager(int n) { return std::string(BBS_BUILD_DIR) + "/pager/pager" + std::to_string(n); }

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
             int keepFd, int stdioFd) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    dup2(p[1], 2);
    if (stdioFd >= 0) {
      dup2(stdioFd, 0);
      dup2(stdioFd, 1);
    } else {
      dup2(p[1], 1);
      int nul = open("/dev/null", O_RDONLY);
      dup2(nul, 0);
    }
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != keepFd) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    unsetenv("VIREO_CONSOLE");
    setenv("VIREO_AUDIO", "none", 1);
    for (const std::string& e : env) {
      auto eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(p[1]);
  out_ = p[0];
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      ssize_t n = read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> g(m_);
      if (n <= 0) {
        eof_ = true;
        return;
      }
      output_.append(buf, static_cast<size_t>(n));
    }
  });
}

Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  close(out_);
}

std::string Child::Output() {
  std::lock_guard<std::mutex> g(m_);
  return output_;
}

bool Child::WaitOutput(const std::string& text, std::chrono::milliseconds limit) {
  return WaitUntil([&] { return Output().find(text) != std::string::npos; }, limit);
}

int Child::Wait(std::chrono::milliseconds limit) {
  bool done = WaitUntil(
      [&] {
        int st;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
        reaped_ = true;
        code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      limit);
  if (!done) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
    return -1;
  }
  // What the child wrote last is read before its exit code is reported.
  WaitUntil(
      [&] {
        std::lock_guard<std::mutex> g(m_);
        return eof_;
      },
      5s);
  return code_;
}

namespace {

// The caller's terminal agrees to what a BBS usually asks for.
const telnet_telopt_t kCallerOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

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

TelnetCaller::TelnetCaller(int fd) : fd_(fd) {
  t_ = telnet_init(
      kCallerOptions,
      [](telnet_t*, telnet_event_t* ev, void* user) {
        auto* self = static_cast<TelnetCaller*>(user);
        if (ev->type == TELNET_EV_DATA) {
          self->data_.append(ev->data.buffer, ev->data.size);  // the reader holds m_
        } else if (ev->type == TELNET_EV_SEND) {
          (void)!send(self->fd_, ev->data.buffer, ev->data.size, MSG_NOSIGNAL);
        }
      },
      0, this);
  reader_ = std::thread([this] { Reader(); });
}

void TelnetCaller::Reader() {
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::lock_guard<std::mutex> g(m_);
      closed_ = true;
      return;
    }
    std::lock_guard<std::mutex> g(m_);
    telnet_recv(t_, buf, static_cast<size_t>(n));
  }
}

TelnetCaller::~TelnetCaller() {
  Close();
  if (reader_.joinable()) reader_.join();
  telnet_free(t_);
}

void TelnetCaller::Send(const std::string& s) {
  std::lock_guard<std::mutex> g(m_);
  telnet_send(t_, s.data(), s.size());
}

std::string TelnetCaller::Received() {
  std::lock_guard<std::mutex> g(m_);
  return data_;
}

bool TelnetCaller::WaitFor(const std::string& text, std::chrono::milliseconds limit) {
  return WaitUntil([&] { return Received().find(text) != std::string::npos; }, limit);
}

bool TelnetCaller::Closed() {
  std::lock_guard<std::mutex> g(m_);
  return closed_;
}

void TelnetCaller::Close() {
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

PtyProgram::PtyProgram(const std::vector<std::string>& argv) {
  int slave = -1;
  struct winsize ws {25, 80, 0, 0};
  if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    setenv("TERM", "xterm", 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(slave);
  // The reader never sits in a read the hang-up would have to wait for.
  reader_ = std::thread([this] {
    char buf[4096];
    while (!stop_.load()) {
      struct pollfd p {master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::lock_guard<std::mutex> g(m_);
      seen_.append(buf, static_cast<size_t>(n));
    }
  });
}

void PtyProgram::HangUp() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (master_ >= 0) close(master_);
  master_ = -1;
}

PtyProgram::~PtyProgram() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  HangUp();
}

void PtyProgram::Type(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

std::string PtyProgram::Output() {
  std::lock_guard<std::mutex> g(m_);
  return seen_;
}

bool PtyProgram::Saw(const std::string& text, std::chrono::milliseconds limit) {
  return WaitUntil(
      [&] {
        std::lock_guard<std::mutex> g(m_);
        return seen_.find(text) != std::string::npos;
      },
      limit);
}

bool PtyProgram::Exited(std::chrono::milliseconds limit) {
  return WaitUntil(
      [&] {
        if (reaped_) return true;
        reaped_ = waitpid(pid_, &status_, WNOHANG) == pid_;
        return reaped_;
      },
      limit);
}

int ParsePort(const std::string& out) {
  auto p = out.find("127.0.0.1:");
  if (p == std::string::npos) return -1;
  return std::atoi(out.c_str() + p + 10);
}

}  // namespace bbs
