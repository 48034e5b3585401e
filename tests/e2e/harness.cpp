#include "tests/e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/screen/screen.h"

namespace e2e {

std::string key::Alt(char letter) { return std::string("\x1b") + letter; }

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() >= deadline) return false;
    struct timespec ts {0, 2 * 1000 * 1000};
    nanosleep(&ts, nullptr);  // a polling interval, not a wait for an effect
  }
  return true;
}

std::string Program(const std::string& name) { return std::string(E2E_BUILD_DIR) + "/pager/" + name; }
std::string VireoNode() { return std::string(E2E_BUILD_DIR) + "/bin/vireo-node"; }

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) s += static_cast<char>(c);
  else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

}  // namespace

int32_t Int32At(const std::vector<uint8_t>& rec, int off) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(rec.at(off + i)) << (8 * i);
  return static_cast<int32_t>(u);
}

// ---- Node -------------------------------------------------------------------

Node::Node(const std::vector<std::string>& initArgs, int node) : number(node) {
  char tmpl[] = "/tmp/vireo-e2e-XXXXXX";
  dir = mkdtemp(tmpl);
  std::string cmd = VireoNode() + " init " + dir + "/node --node " + std::to_string(node);
  for (const std::string& a : initArgs) cmd += " '" + a + "'";
  cmd += " >/dev/null";
  dir += "/node";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("vireo-node init failed: " + cmd);
  initialDoorInfo = DoorInfo();
}

Node::~Node() {
  if (!std::getenv("E2E_KEEP")) {
    std::string cmd = "rm -rf '" + dir.substr(0, dir.rfind('/')) + "'";
    (void)!std::system(cmd.c_str());
  }
}

void Node::WritePageIni(const std::vector<std::string>& lines, const std::string& lineEnd) const {
  std::ofstream f(dir + "/page.ini", std::ios::binary);
  for (const std::string& l : lines) f << l << lineEnd;
}

std::string Node::DoorInfoPath() const { return dir + "/DOORS/VRDOOR." + std::to_string(number); }

std::vector<uint8_t> Node::DoorInfo() const {
  std::string s = ReadAll(DoorInfoPath());
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::string Node::Capture() const { return ReadAll(dir + "/CAPTURE/VRCAP" + std::to_string(number) + ".CAP"); }

// ---- Caller -------------------------------------------------------------------

struct Caller::Vt {
  VTerm* vt;
  VTermScreen* screen;
  Vt() {
    vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
  }
  ~Vt() { vterm_free(vt); }
};

struct Caller::Telnet {
  telnet_t* t = nullptr;
  Caller* owner = nullptr;
};

namespace {

const telnet_telopt_t kTelnetOpts[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

Caller::Caller(Kind kind) : kind_(kind), vt_(new Vt) {
  if (kind == Kind::kTcp || kind == Kind::kTelnet) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listenFd_, 1);
    socklen_t len = sizeof a;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  } else if (kind == Kind::kSocketPair) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    fd_ = sv[0];
    fcntl(fd_, F_SETFD, FD_CLOEXEC);
    childFd_ = sv[1];
  }
}

Caller::~Caller() {
  HangUp();
  if (reader_.joinable()) reader_.join();
  if (telnet_ && telnet_->t) telnet_free(telnet_->t);
  if (listenFd_ >= 0) close(listenFd_);
  if (childFd_ >= 0) close(childFd_);
}

std::string Caller::LineSetting() const {
  switch (kind_) {
    case Kind::kTcp: return "tcp:127.0.0.1:" + std::to_string(port_);
    case Kind::kTelnet: return "telnet:127.0.0.1:" + std::to_string(port_);
    case Kind::kSocketPair: return "fd:3";
    case Kind::kPty: return "pty";
  }
  return "null";
}

bool Caller::Connect(const std::function<std::string()>& doorStderr, std::chrono::milliseconds limit) {
  if (kind_ == Kind::kTcp || kind_ == Kind::kTelnet) {
    struct pollfd p {listenFd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    fd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd_ < 0) return false;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (kind_ == Kind::kTelnet) {
      telnet_.reset(new Telnet);
      telnet_->owner = this;
      telnet_->t = telnet_init(
          kTelnetOpts,
          [](telnet_t*, telnet_event_t* ev, void* user) {
            auto* self = static_cast<Caller*>(user);
            if (ev->type == TELNET_EV_DATA) self->Feed(ev->data.buffer, ev->data.size);
            else if (ev->type == TELNET_EV_SEND)
              (void)!::send(self->fd_, ev->data.buffer, ev->data.size, MSG_NOSIGNAL);
          },
          0, this);
    }
  } else if (kind_ == Kind::kSocketPair) {
    close(childFd_);
    childFd_ = -1;
  } else {
    std::string slave;
    if (!WaitUntil(
            [&] {
              std::string err = doorStderr();
              auto p = err.find("/dev/pts/");
              if (p == std::string::npos) return false;
              auto e = err.find_first_of(" \r\n", p);
              if (e == std::string::npos) return false;
              slave = err.substr(p, e - p);
              return true;
            },
            limit))
      return false;
    fd_ = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct termios t;
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
  }
  reader_ = std::thread([this] { Reader(); });
  return true;
}

void Caller::Feed(const char* data, size_t n) {
  std::lock_guard<std::mutex> g(m_);
  received_.append(data, n);
  // A BBS caller's terminal reads the bytes as code page 437.
  std::string utf8;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(data[i]);
    utf8 += b < 0x80 ? std::string(1, static_cast<char>(b)) : Utf8(pc::screen::Cp437ToUnicode(b));
  }
  vterm_input_write(vt_->vt, utf8.data(), utf8.size());
}

void Caller::Reader() {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::lock_guard<std::mutex> g(m_);
      closedByDoor_ = true;
      return;
    }
    if (telnet_) telnet_recv(telnet_->t, buf, static_cast<size_t>(n));
    else Feed(buf, static_cast<size_t>(n));
  }
}

void Caller::Send(const Bytes& bytes) {
  if (fd_ < 0) return;
  if (telnet_) telnet_send(telnet_->t, bytes.data(), bytes.size());
  else (void)!::write(fd_, bytes.data(), bytes.size());
}

Bytes Caller::Received() {
  std::lock_guard<std::mutex> g(m_);
  return received_;
}

bool Caller::WaitFor(const std::string& text, std::chrono::milliseconds limit) {
  return WaitUntil([&] { return Received().find(text) != std::string::npos; }, limit);
}

void Caller::HangUp() {
  if (fd_ >= 0) {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    fd_ = -1;
  }
}

bool Caller::StillConnected() {
  std::lock_guard<std::mutex> g(m_);
  return fd_ >= 0 && !closedByDoor_;
}

std::string Caller::ScreenRow(int row) {
  std::lock_guard<std::mutex> g(m_);
  std::string out;
  for (int c = 0; c < 80; ++c) {
    VTermScreenCell cell;
    VTermPos pos{row - 1, c};
    vterm_screen_get_cell(vt_->screen, pos, &cell);
    uint32_t ch = cell.chars[0];
    out += ch == 0 ? std::string(" ") : Utf8(ch);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string Caller::ScreenText() {
  std::string s;
  for (int r = 1; r <= 25; ++r) s += ScreenRow(r) + "\n";
  return s;
}

// ---- Door ---------------------------------------------------------------------

Door::Door(const Node& node, const DoorOptions& o) {
  std::string base = node.dir + "/../run-" + std::to_string(reinterpret_cast<uintptr_t>(this));
  dumpPath_ = base + ".dump";
  errPath_ = base + ".err";
  struct winsize ws {25, 80, 0, 0};
  int slave = -1;
  if (o.sysopPty && openpty(&ptyMaster_, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
  if (ptyMaster_ >= 0) fcntl(ptyMaster_, F_SETFD, FD_CLOEXEC);
  int callerFd = o.caller ? o.caller->InheritedFd() : -1;
  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    if (slave >= 0) {
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
    } else {
      int nul = open("/dev/null", O_RDWR);
      dup2(nul, 0);
      dup2(nul, 1);
    }
    int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    if (callerFd >= 0) dup2(callerFd, 3);
    for (int fd = 4; fd < 256; ++fd) close(fd);
    if (chdir(node.dir.c_str()) != 0) _exit(126);
    setenv("SYSTEM", "C:\\", 1);
    setenv("VIREO_DRIVE_C", node.dir.c_str(), 1);
    setenv("VIREO_SCREEN_DUMP", dumpPath_.c_str(), 1);
    setenv("VIREO_CONSOLE", o.sysopPty ? "tty" : "none", 1);
    setenv("VIREO_AUDIO", "none", 1);
    setenv("TERM", "xterm-256color", 1);
    if (o.caller) setenv("VIREO_COM1", o.caller->LineSetting().c_str(), 1);
    for (const std::string& e : o.env) {
      auto eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::string prog = Program(o.program);
    std::vector<std::string> args = o.args;
    if (args.empty() && !o.noArgs) args.push_back(std::to_string(node.number));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(prog.c_str()));
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  if (slave >= 0) close(slave);
  if (ptyMaster_ >= 0) ptyReader_ = std::thread([this] { DrainPty(); });
}

Door::~Door() {
  if (!done_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (ptyMaster_ >= 0) close(ptyMaster_);
  if (ptyReader_.joinable()) ptyReader_.join();
}

void Door::DrainPty() {
  char buf[4096];
  for (;;) {
    struct pollfd p {ptyMaster_, POLLIN, 0};
    int r = poll(&p, 1, 200);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      if (done_) return;
      continue;
    }
    ssize_t n = read(ptyMaster_, buf, sizeof buf);
    if (n <= 0) return;
  }
}

void Door::SysopKeys(const std::string& bytes) {
  if (ptyMaster_ >= 0) (void)!write(ptyMaster_, bytes.data(), bytes.size());
}

bool Door::Running() {
  if (done_) return false;
  int st;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    done_ = true;
    exitCode_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

int Door::Wait(std::chrono::milliseconds limit) {
  if (!WaitUntil([&] { return !Running(); }, limit)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    done_ = true;
    return -1;
  }
  return exitCode_;
}

std::string Door::Stderr() { return ReadAll(errPath_); }
std::string Door::ScreenDump() { return ReadAll(dumpPath_); }

std::string Door::DumpRow(int row) {
  std::istringstream in(ScreenDump());
  std::string line;
  for (int r = 1; std::getline(in, line); ++r)
    if (r == row) return line;
  return "";
}

std::string Door::DumpAttrRow(int row, int rows) {
  std::istringstream in(ScreenDump());
  std::string line;
  for (int r = 1; std::getline(in, line); ++r)
    if (r == rows + 1 + row) return line;
  return "";
}

}  // namespace e2e
