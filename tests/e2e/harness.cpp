/*
 * Runs the real programs for the end-to-end tests: it creates a node directory with vireo-node,
 * plays the caller on one of several kinds of line, and starts the door under a terminal it
 * emulates. A Caller is made before the Door, which takes its line setting and any inherited
 * descriptor, and Connect follows once the door runs. Two background threads, Caller::Reader and
 * Door::DrainPty, take in what the door sends and draws. They share their buffers and flags with
 * the test's thread under each object's own mutex, and the waiting calls watch that shared state
 * until a limit.
 */
#include "tests/e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace e2e {

std::string key::Alt(char letter) { return std::string("\x1b") + letter; }
// n runs from 1 to 10. F1 to F4 end in a letter and take the modifier after a 1, so n = 1 gives
// ESC [1;2P; the others carry a number, so n = 5 turns "15~" into ESC [15;2~.
std::string key::ShiftF(int n) {
  static const char* kFinal[] = {"P", "Q", "R", "S", "15~", "17~", "18~", "19~", "20~", "21~"};
  if (n <= 4) return std::string("\x1b[1;2") + kFinal[n - 1];
  std::string f = kFinal[n - 1];
  return "\x1b[" + f.substr(0, f.size() - 1) + ";2~";
}
// Built as in ShiftF but with modifier 5: n = 10 gives ESC [21;5~.
std::string key::CtrlF(int n) {
  static const char* kFinal[] = {"P", "Q", "R", "S", "15~", "17~", "18~", "19~", "20~", "21~"};
  if (n <= 4) return std::string("\x1b[1;5") + kFinal[n - 1];
  std::string f = kFinal[n - 1];
  return "\x1b[" + f.substr(0, f.size() - 1) + ";5~";
}

std::string ReadFileOf(const std::string& path) { return test_support::ReadFile(path); }

namespace {
std::string gProgramsDir = E2E_BUILD_DIR;
}  // namespace

// The directory is shared by the whole process and read at each lookup, so a change affects later
// starts only, not programs already running.
void UseProgramsFrom(const std::string& dir) { gProgramsDir = dir; }
std::string Program(const std::string& name) { return gProgramsDir + "/pager/" + name; }
std::string VireoNode() { return gProgramsDir + "/bin/vireo-node"; }

namespace {

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot stand inside single quotes in a shell, so each one closes the quoting,
  // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

int ListenLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0)
    throw std::runtime_error(std::string("cannot listen on loopback: ") + std::strerror(errno));
  // The port was left at zero for bind, so the kernel chose a free one; it has to be read back
  // before anyone can be told where to connect.
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int DialLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Failure is returned as -1 rather than thrown, so that Connect can report it as a plain false.
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  // Without this, small writes such as single keys could be held back to be joined with later
  // ones.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

int32_t Int32At(const std::vector<uint8_t>& rec, int off) {
  // The record is little-endian: bytes 10 0E 00 00 (hex) give 0x0E10, which is 3600. The parts are
  // joined unsigned so that the top byte can reach the sign bit, and at() throws when the field
  // runs past the record.
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i)
    u |= static_cast<uint32_t>(rec.at(static_cast<size_t>(off) + static_cast<size_t>(i))) << (8 * i);
  return static_cast<int32_t>(u);
}

// ---- Node -------------------------------------------------------------------

Node::Node(const std::vector<std::string>& initArgs, int node) : number(node) {
  // The node sits one level below the temporary directory, which leaves room beside it for the
  // door's dump and stderr files, outside the node itself.
  dir = test_support::MakeTempDir("vireo-e2e") + "/node";
  test_support::ProcessOptions o;
  o.argv = {VireoNode(), "init", dir, "--node", std::to_string(node)};
  o.argv.insert(o.argv.end(), initArgs.begin(), initArgs.end());
  o.env = test_support::ProgramEnvironment({});
  o.out = o.err = test_support::Stream::Collect();
  test_support::Process init(std::move(o));
  if (init.Wait() != 0) {
    std::string cmd;
    // The command is quoted for the shell, so it can be pasted from the failure message and run by
    // hand.
    for (const std::string& a : init.Options().argv) cmd.append(cmd.empty() ? "" : " ").append(ShellQuote(a));
    throw std::runtime_error("vireo-node init failed: " + cmd + "\n" + init.Output());
  }
  // These copies are taken before any door runs, as the state to compare with later. PatchDoorInfo
  // and PadDoorInfo also start from the first one.
  initialDoorInfo = DoorInfo();
  initialConfig = ReadFile("CONFIG." + std::to_string(number));
}

Node::~Node() {
  if (!std::getenv("E2E_KEEP")) {
    // Cutting the path at its last slash removes "/node", so the whole temporary directory goes,
    // with the files of each door run. Setting E2E_KEEP leaves it in place.
    std::string cmd = "rm -rf " + ShellQuote(dir.substr(0, dir.rfind('/')));
    (void)!std::system(cmd.c_str());
  }
}

void Node::WritePageIni(const std::vector<std::string>& lines, const std::string& lineEnd) const {
  std::string s;
  // The last line gets its line end too.
  for (const std::string& l : lines) s += l + lineEnd;
  WriteFile("page.ini", s);
}

void Node::WriteFile(const std::string& relative, const std::string& bytes) const {
  std::ofstream f(Path(relative), std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string Node::ReadFile(const std::string& relative) const { return test_support::ReadFile(Path(relative)); }

bool Node::Exists(const std::string& relative) const {
  struct stat st;
  return stat(Path(relative).c_str(), &st) == 0;
}

std::string Node::DoorInfoPath() const { return Path("DOORS/VRDOOR." + std::to_string(number)); }
std::string Node::ConfigPath() const { return Path("CONFIG." + std::to_string(number)); }
std::string Node::CapturePath() const { return Path("CAPTURE/VRCAP" + std::to_string(number) + ".CAP"); }

std::vector<uint8_t> Node::DoorInfo() const {
  std::string s = test_support::ReadFile(DoorInfoPath());
  return std::vector<uint8_t>(s.begin(), s.end());
}

void Node::PatchDoorInfo(int offset, uint8_t value) {
  // The stored copy is changed along with the file, so patches add up and later comparisons start
  // from the patched record. An offset outside the record throws before anything is written.
  initialDoorInfo.at(static_cast<size_t>(offset)) = value;
  WriteFile("DOORS/VRDOOR." + std::to_string(number), std::string(initialDoorInfo.begin(), initialDoorInfo.end()));
}

void Node::PadDoorInfo(size_t extraBytes) {
  // Only the file grows; initialDoorInfo keeps its length, so a later PatchDoorInfo writes the
  // record without the padding.
  WriteFile("DOORS/VRDOOR." + std::to_string(number),
            std::string(initialDoorInfo.begin(), initialDoorInfo.end()) + std::string(extraBytes, 'x'));
}

std::string Node::Capture() const { return test_support::ReadFile(CapturePath()); }

// ---- Caller -------------------------------------------------------------------

Caller::Caller(Kind kind, LineCharset charset) : kind_(kind), charset_(charset), screen_(25, charset) {
  // Reader sleeps in poll without a time limit, and a byte in this pipe is how HangUp wakes it.
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  switch (kind) {
    case Kind::kTcp:
    case Kind::kTelnet:
    // Listening starts in the constructor because LineSetting needs the port before the door is
    // launched. A door that connects early waits in the queue until Connect accepts it.
    case Kind::kTelnetNvt: listenFd_ = ListenLoopback(port_); break;
    case Kind::kInheritedTelnet: {
      int port = 0;
      int l = ListenLoopback(port);
      // One thread can make both ends: the kernel completes the connection into the listener's
      // queue, so dialling returns before accept4 is called. The listener has no use after that.
      childFd_ = DialLoopback(port);
      fd_ = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
      close(l);
      if (childFd_ < 0 || fd_ < 0) throw std::runtime_error("cannot make a loopback connection");
      int one = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      break;
    }
    case Kind::kSocketPair: {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
      fd_ = sv[0];
      childFd_ = sv[1];
      break;
    }
    case Kind::kTelnetServer:
    // Nothing can be opened yet for these two: the door creates the line itself, and Connect
    // learns its address from the door's stderr.
    case Kind::kPty: break;
  }
}

Caller::~Caller() {
  // HangUp joins the reader thread first, since that thread still polls the stop pipe closed
  // below.
  HangUp();
  if (listenFd_ >= 0) close(listenFd_);
  if (childFd_ >= 0) close(childFd_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

std::string Caller::Name(Kind kind) {
  switch (kind) {
    case Kind::kTcp: return "Tcp";
    case Kind::kTelnet: return "Telnet";
    case Kind::kTelnetNvt: return "TelnetNvt";
    case Kind::kTelnetServer: return "TelnetServer";
    case Kind::kInheritedTelnet: return "InheritedTelnet";
    case Kind::kSocketPair: return "SocketPair";
    case Kind::kPty: return "Pty";
  }
  return "?";
}

bool Caller::IsTelnet() const {
  return kind_ == Kind::kTelnet || kind_ == Kind::kTelnetNvt || kind_ == Kind::kTelnetServer ||
         kind_ == Kind::kInheritedTelnet;
}

std::string Caller::LineSetting() const {
  return BareLineSetting() + (charset_ == LineCharset::kUtf8 ? ",charset=utf8" : "");
}

// The setting is written from the door's side. "fd:3" relies on Door placing the inherited
// descriptor at number 3, and port 0 lets the door's server pick a port, which it then announces.
std::string Caller::BareLineSetting() const {
  switch (kind_) {
    case Kind::kTcp: return "tcp:127.0.0.1:" + std::to_string(port_);
    case Kind::kTelnet:
    case Kind::kTelnetNvt: return "telnet:127.0.0.1:" + std::to_string(port_);
    case Kind::kTelnetServer: return "telnet:127.0.0.1:0,server=on";
    case Kind::kInheritedTelnet: return "fd:3,telnet=on";
    case Kind::kSocketPair: return "fd:3";
    case Kind::kPty: return "pty";
  }
  return "null";
}

void Caller::StartTelnet() {
  // The peer sits between the line and the buffers: what it has to send goes out through Write,
  // and the data it extracts goes to Feed. received_ and the screen are thus filled from the
  // peer's output, not from the raw bytes.
  telnet_ = std::make_unique<test_support::TelnetPeer>(
      kind_ == Kind::kTelnetNvt ? test_support::TelnetPeer::Mode::kNvt : test_support::TelnetPeer::Mode::kBinary,
      [this](const char* data, size_t n) { Write(data, n); }, [this](const char* data, size_t n) { Feed(data, n); });
}

namespace {

// The text after "COM1: " on a line of the door's stderr.
bool Announced(const std::string& err, const std::string& prefix, std::string& rest) {
  size_t p = err.find("COM1: " + prefix);
  if (p == std::string::npos) return false;
  size_t b = p + 6 + prefix.size();
  size_t e = err.find('\n', b);
  // A line without its newline may still be half written, so it does not count yet; the caller
  // simply tries again.
  if (e == std::string::npos) return false;
  rest = err.substr(b, e - b);
  return true;
}

}  // namespace

bool Caller::Connect(const std::function<std::string()>& doorStderr, std::chrono::milliseconds limit) {
  switch (kind_) {
    case Kind::kTcp:
    case Kind::kTelnet:
    case Kind::kTelnetNvt: {
      struct pollfd p {
        listenFd_, POLLIN, 0
      };
      // Polling first puts a limit on the wait; accept4 alone would block for good if the door
      // never connected.
      if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
      fd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd_ < 0) return false;
      int one = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      break;
    }
    case Kind::kTelnetServer: {
      std::string where;
      if (!WaitUntil([&] { return Announced(doorStderr(), "listening on ", where); }, limit)) return false;
      int port = std::atoi(where.substr(where.rfind(':') + 1).c_str());
      fd_ = DialLoopback(port);
      if (fd_ < 0) return false;
      break;
    }
    case Kind::kInheritedTelnet:
    case Kind::kSocketPair:
      // If our copy stayed open, the door's exit would not close that end, and the reader would
      // never see the line end.
      close(childFd_);  // the door holds its own copy now
      childFd_ = -1;
      break;
    case Kind::kPty: {
      std::string slave;
      if (!WaitUntil([&] { return Announced(doorStderr(), "/dev/", slave); }, limit)) return false;
      // Announced returns only what follows the prefix, so "/dev/" has to be put back.
      slave = "/dev/" + slave;
      fd_ = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) return false;
      struct termios t;
      tcgetattr(fd_, &t);
      // In the terminal's normal mode the kernel would echo the door's output back to it and
      // translate line ends; raw mode passes the bytes unchanged.
      cfmakeraw(&t);
      tcsetattr(fd_, TCSANOW, &t);
      break;
    }
  }
  // telnet_ has to be set before the thread starts, because Reader looks at it without a lock.
  if (IsTelnet()) StartTelnet();
  reader_ = std::thread([this] { Reader(); });
  return true;
}

void Caller::Feed(const char* data, size_t n) {
  // The bytes and the screen change under one lock, so neither can be seen without the other's
  // update.
  std::lock_guard<std::mutex> g(m_);
  const std::string bytes(data, n);
  received_ += bytes;
  screen_.Receive(bytes);
  arrived_.notify_all();
}

// Runs on its own thread until HangUp wakes it or the line ends. Only the second case sets
// closedByDoor_, which keeps our own hang-up from looking like the door's.
void Caller::Reader() {
  char buf[4096];
  for (;;) {
    struct pollfd p[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The stop pipe is checked before the line, so input still unread at a hang-up is dropped.
    if (p[1].revents) return;  // hung up from our side
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Both end of file and a read error count as the door closing the line.
    if (n <= 0) break;
    if (telnet_) telnet_->Receive(buf, static_cast<size_t>(n));
    else Feed(buf, static_cast<size_t>(n));
  }
  std::lock_guard<std::mutex> g(m_);
  closedByDoor_ = true;
  // Waiters are woken here too; without it WaitClosedByDoor and WaitForMore would sleep until
  // their limit.
  arrived_.notify_all();
}

void Caller::Write(const char* data, size_t n) {
  while (n > 0 && fd_ >= 0) {
    // A pty is not a socket and needs write. On sockets MSG_NOSIGNAL turns a closed line into an
    // error return, where SIGPIPE would end the test program. The loop goes on after a partial
    // write and stops quietly on an error.
    ssize_t w = kind_ == Kind::kPty ? ::write(fd_, data, n) : ::send(fd_, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    n -= static_cast<size_t>(w);
  }
}

void Caller::Send(const Bytes& bytes) {
  // Before Connect on most lines, and after HangUp on all, there is no descriptor and the keys are
  // dropped.
  if (fd_ < 0) return;
  if (!telnet_) {
    Write(bytes.data(), bytes.size());
    return;
  }
  telnet_->Send(bytes);
}

bool Caller::WaitRead(std::chrono::milliseconds limit) {
  // Other lines give false at once. On TCP the same query counts bytes not yet acknowledged, which
  // does not show that the door has read them.
  if (kind_ != Kind::kSocketPair || fd_ < 0) return false;
  // What a local socket has sent counts against it until the reader has
  // taken it.
  return WaitUntil(
      [&] {
        int unread = -1;
        return ioctl(fd_, SIOCOUTQ, &unread) == 0 && unread == 0;
      },
      limit);
}

Bytes Caller::Received() {
  std::lock_guard<std::mutex> g(m_);
  return received_;
}

size_t Caller::ReceivedSize() {
  std::lock_guard<std::mutex> g(m_);
  return received_.size();
}

// Both waits look only at what is new since their last look (and the
// text's length before it), so a long session costs no more per byte.
bool Caller::WaitFor(const std::string& text, std::chrono::milliseconds limit, size_t from) {
  std::unique_lock<std::mutex> g(m_);
  return arrived_.wait_for(g, limit, [&] {
    if (received_.find(text, from) != std::string::npos) return true;
    // The search resumes where a match could still begin. With a text of 4 bytes and 10 received,
    // from becomes 7: the last 3 bytes are kept, as they may be the start of a match completed by
    // the next arrival.
    if (received_.size() >= text.size()) from = std::max(from, received_.size() - text.size() + 1);
    return false;
  });
}

bool Caller::WaitForMore(size_t size, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(m_);
  // A closed line also gives true, so that a loop reading to the end does not hang; compare the
  // size again to tell whether bytes came.
  return arrived_.wait_for(g, limit, [&] { return received_.size() > size || closedByDoor_; });
}

bool Caller::WaitForCount(const std::string& text, size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(m_);
  // Both live across wake-ups, so a match is counted once. Matches do not overlap: "aaaa" holds
  // "aa" twice, not three times.
  size_t n = 0, from = 0;
  return arrived_.wait_for(g, limit, [&] {
    for (size_t p = received_.find(text, from); p != std::string::npos; p = received_.find(text, from)) {
      ++n;
      from = p + text.size();
    }
    return n >= count;
  });
}

void Caller::HangUp() {
  // Only a line that was open counts as hung up. A second call finds no descriptor and no thread,
  // and does nothing.
  if (fd_ >= 0) hungUp_ = true;
  if (reader_.joinable()) {
    char b = 1;
    (void)!::write(stopPipe_[1], &b, 1);
    // The thread must be gone before the descriptor is closed; otherwise it could poll or read a
    // number already reused for another file.
    reader_.join();
  }
  if (fd_ >= 0) {
    // shutdown ends the connection itself, even if another process holds a copy of the descriptor,
    // where close would drop only our reference.
    if (kind_ != Kind::kPty) shutdown(fd_, SHUT_RDWR);
    close(fd_);
    fd_ = -1;
  }
}

bool Caller::ClosedByDoor() {
  std::lock_guard<std::mutex> g(m_);
  return closedByDoor_;
}

bool Caller::WaitClosedByDoor(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(m_);
  return arrived_.wait_for(g, limit, [&] { return closedByDoor_; });
}

std::vector<std::string> Caller::Screen() {
  std::lock_guard<std::mutex> g(m_);
  return screen_.Rows();
}

std::string Caller::ScreenText() {
  std::lock_guard<std::mutex> g(m_);
  return screen_.Text();
}

bool Caller::WaitForScreen(const std::function<bool(const std::vector<std::string>&)>& cond,
                           std::chrono::milliseconds limit) {
  // The condition works on a copy of the rows and runs without the lock, so it may call other
  // Caller methods.
  return WaitUntil([&] { return cond(Screen()); }, limit);
}

// ---- Door ---------------------------------------------------------------------

Door::Door(const Node& node, const DoorOptions& o) : console_(new AnsiTerminal(o.ptyRows)) {
  // The number grows with each door in this process, so several runs on one node keep separate
  // dump and stderr files.
  static std::atomic<int> serial{0};
  std::string base = node.dir + "/../run-" + std::to_string(++serial);
  dumpPath_ = base + ".dump";
  errPath_ = base + ".err";

  std::vector<std::string> settings = {
      "SYSTEM=C:\\",
      "VIREO_DRIVE_C=" + node.dir,
      "VIREO_SCREEN_DUMP=" + dumpPath_,
      std::string("VIREO_CONSOLE=") + (o.sysopPty ? "tty" : "none"),
      "VIREO_AUDIO=none",
      "TERM=xterm-256color",
      "LANG=C.UTF-8",
  };
  if (o.caller) settings.push_back("VIREO_COM1=" + o.caller->LineSetting());
  settings.insert(settings.end(), o.env.begin(), o.env.end());

  test_support::ProcessOptions p;
  p.argv.push_back(Program(o.program));
  p.argv.insert(p.argv.end(), o.args.begin(), o.args.end());
  // Without arguments of its own the door gets the node's number; noArgs is the way to start it
  // with none at all.
  if (o.args.empty() && !o.noArgs) p.argv.push_back(std::to_string(node.number));
  p.env = test_support::ProgramEnvironment(settings, o.unset);
  p.cwd = o.cwd.empty() ? node.dir : o.cwd;
  p.pty = o.sysopPty;
  p.rows = o.ptyRows;
  p.in = p.out = o.sysopPty ? test_support::Stream::Terminal() : test_support::Stream::Null();
  p.err = test_support::Stream::File(errPath_);
  // The child sees the caller's descriptor as 3, the number that the line setting "fd:3" names.
  if (o.caller && o.caller->InheritedFd() >= 0) p.fds.emplace_back(o.caller->InheritedFd(), 3);
  process_ = std::make_unique<test_support::Process>(std::move(p));
  // The emulator is set up before the reading thread starts, so this call needs no lock.
  console_->UseAlternateScreen();
  if (process_->Terminal() >= 0) ptyReader_ = std::thread([this] { DrainPty(); });
}

Door::~Door() {
  {
    std::lock_guard<std::mutex> g(m_);
    // The process is killed only if its end has not been noticed yet. Setting done_ and waking the
    // thread then frees DrainPty, even from a held terminal.
    if (!done_) process_->Kill();
    done_ = true;
    released_.notify_all();
  }
  // The lock is released by now; DrainPty takes it on its way out, and joining while holding it
  // would deadlock.
  if (ptyReader_.joinable()) ptyReader_.join();
}

void Door::DrainPty() {
  // Runs until the door is gone and its terminal has nothing more to say:
  // the door blocks when nobody reads what it draws.
  const int master = process_->Terminal();
  char buf[4096];
  for (;;) {
    {
      std::unique_lock<std::mutex> g(m_);
      // While the terminal is held nothing is read, so its buffer can fill and the door's writes
      // block. The door's end breaks the hold.
      released_.wait(g, [&] { return !held_ || done_; });
    }
    struct pollfd p {
      master, POLLIN, 0
    };
    // The short limit lets the loop notice done_ and a new hold even when the door draws nothing.
    int r = poll(&p, 1, 50);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      std::lock_guard<std::mutex> g(m_);
      // An ended door may leave output in the terminal, so the loop stops only after a quiet
      // interval, when that has been read.
      if (done_) {
        ptyClosed_ = true;  // ended, and nothing more came
        return;
      }
      continue;
    }
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // EIO: no process holds the terminal any more
      std::lock_guard<std::mutex> g(m_);
      ptyClosed_ = true;
      return;
    }
    std::lock_guard<std::mutex> g(m_);
    console_->ReceiveUtf8(std::string(buf, static_cast<size_t>(n)));
  }
}

void Door::SysopKeys(const std::string& bytes) { process_->Type(bytes); }

void Door::ResizeTerminal(int rows, int cols) {
  // The lock covers both steps, so DrainPty cannot feed the emulator between them. The emulator
  // changes size before the door is told, and what the door draws for the new size is not taken in
  // at the old one.
  std::lock_guard<std::mutex> g(m_);
  console_->Resize(rows, cols);
  console_->Forget();
  process_->ResizeTerminal(rows, cols);
}

void Door::HoldTerminal(bool held) {
  std::lock_guard<std::mutex> g(m_);
  held_ = held;
  released_.notify_all();
}

bool Door::Running() {
  std::lock_guard<std::mutex> g(m_);
  if (done_) return false;
  if (process_->Running()) return true;
  // The first call that sees the end records it with the exit code; later calls answer from done_
  // without asking the process again. The wake-up lets a held DrainPty read what is left.
  done_ = true;
  released_.notify_all();
  exitCode_ = process_->ExitCode();
  return false;
}

int Door::Wait(std::chrono::milliseconds limit) {
  if (!WaitUntil([&] { return !Running(); }, limit)) {
    std::lock_guard<std::mutex> g(m_);
    // A door that outlives the limit is killed and reported as -1, which also becomes the answer
    // of later calls.
    process_->Kill();
    done_ = true;
    released_.notify_all();
    exitCode_ = -1;
  }
  return exitCode_;
}

std::string Door::Stderr() { return test_support::ReadFile(errPath_); }

std::vector<std::string> Door::Console() {
  std::lock_guard<std::mutex> g(m_);
  return console_->Rows();
}

bool Door::WaitTerminalClosed(std::chrono::milliseconds limit) {
  return WaitUntil(
      [&] {
        std::lock_guard<std::mutex> g(m_);
        // DrainPty sets this once it has finished reading, so after a true result the console no
        // longer changes through the door's output.
        return ptyClosed_;
      },
      limit);
}

bool Door::WaitForConsole(const std::string& text, std::chrono::milliseconds limit) {
  return WaitUntil(
      [&] {
        // Each try takes a fresh copy of the rows and searches them one by one, so a text broken
        // across two rows does not match.
        for (const std::string& r : Console())
          if (r.find(text) != std::string::npos) return true;
        return false;
      },
      limit);
}

// The file is read and parsed anew at each call, from the path the door was given in
// VIREO_SCREEN_DUMP.
ScreenDump Door::Dump() { return ParseScreenDump(test_support::ReadFile(dumpPath_)); }

}  // namespace e2e
