/*
 * Plays the far end of the door's line over a loopback TCP socket, and runs test bodies without
 * root's rights. RawPeer listens, Accept takes a connection, and a reader thread gathers what
 * arrives and notes the close, both under m_. Flood keeps sending through a RawPeer from a thread
 * of its own. AsNobody stages the programs under /tmp, forks, changes user in the child and brings
 * the result text back through a pipe. The other helpers look at processes, terminals and
 * directories or change a tree's owner.
 */
#include "tests/faults/faults.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <fts.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "tests/support/temp_dir.h"

namespace faults {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

RawPeer::RawPeer() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 1) != 0)
    throw std::runtime_error(std::string("cannot listen on loopback: ") + std::strerror(errno));
  socklen_t len = sizeof a;
  // The port was left at 0, so the kernel chose a free one; it is read back here for Setting to
  // name.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

RawPeer::~RawPeer() {
  HangUp();
  if (listenFd_ >= 0) close(listenFd_);
}

std::string RawPeer::Setting(bool telnet) const {
  return std::string(telnet ? "telnet" : "tcp") + ":127.0.0.1:" + std::to_string(port_);
}

bool RawPeer::Accept(std::chrono::milliseconds limit) {
  struct pollfd p {
    listenFd_, POLLIN, 0
  };
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  // Non-blocking, so the reader and the senders get EAGAIN instead of hanging; they wait in poll,
  // where the time is bounded.
  fd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd_ < 0) return false;
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

// Needs a successful Accept first, and may be called once per peer: assigning to a thread that is
// still joinable terminates the program.
void RawPeer::StartReading() {
  reader_ = std::thread([this] {
    char buf[65536];
    while (!stop_.load()) {
      struct pollfd p {
        fd_, POLLIN, 0
      };
      // The short limit lets the loop notice stop_ within about 50 ms on a silent line.
      int r = poll(&p, 1, 50);
      if (r <= 0) continue;
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::lock_guard<std::mutex> g(m_);
      // Zero is an orderly close and a negative result a broken connection; both count as closed
      // by the door.
      if (n <= 0) {
        closed_ = true;
        return;
      }
      received_.append(buf, static_cast<size_t>(n));
    }
  });
}

std::string RawPeer::Received() {
  std::lock_guard<std::mutex> g(m_);
  return received_;
}

// Searches everything received since the start, so text that came before the call matches at once.
bool RawPeer::WaitFor(const std::string& text, std::chrono::milliseconds limit) {
  return e2e::WaitUntil([&] { return Received().find(text) != std::string::npos; }, limit);
}

// Makes one attempt and returns the bytes taken. Zero can mean a full send buffer or a lost line;
// ClosedByDoor tells them apart. MSG_NOSIGNAL turns a broken pipe into an error instead of a
// SIGPIPE that would kill the test.
size_t RawPeer::SendSome(const std::string& bytes) {
  if (fd_ < 0) return 0;
  ssize_t w = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (w < 0 && errno != EAGAIN && errno != EINTR) {
    std::lock_guard<std::mutex> g(m_);
    closed_ = true;  // the door is gone: reset or broken pipe
  }
  return w > 0 ? static_cast<size_t>(w) : 0;
}

void RawPeer::WaitForRoom(int ms) {
  if (fd_ < 0) return;
  struct pollfd p {
    fd_, POLLOUT, 0
  };
  poll(&p, 1, ms);
}

// Sends everything or returns false. If send takes 4 of 10 bytes, done is 4 and the next round
// offers the remaining 6. The kPatience limit applies to each wait for room, not to the whole
// call.
bool RawPeer::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      struct pollfd p {
        fd_, POLLOUT, 0
      };
      if (poll(&p, 1, static_cast<int>(e2e::kPatience.count())) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool RawPeer::ClosedByDoor() {
  std::lock_guard<std::mutex> g(m_);
  return closed_;
}

bool RawPeer::WaitClosedByDoor(std::chrono::milliseconds limit) {
  return e2e::WaitUntil([&] { return ClosedByDoor(); }, limit);
}

// The reader is joined before the socket is closed, since it would otherwise poll a descriptor
// that is closed or already reused. A second call does nothing, so the destructor may follow an
// explicit hang-up.
void RawPeer::HangUp() {
  stop_.store(true);
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    fd_ = -1;
  }
}

// The thread keeps a reference to peer, which must outlive it. After a partial send the next one
// starts at the chunk's beginning again: if 300 of 1000 bytes are taken, sent_ grows by 300 and
// the other 700 are skipped.
Flood::Flood(RawPeer& peer, std::string chunk) {
  thread_ = std::thread([this, &peer, chunk = std::move(chunk)] {
    while (!stop_.load()) {
      size_t n = peer.SendSome(chunk);
      sent_.fetch_add(n);
      if (n == 0) {
        if (peer.ClosedByDoor()) return;
        peer.WaitForRoom(20);
      }
    }
  });
}

Flood::~Flood() { Stop(); }

void Flood::Stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

long RssKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    // In "VmRSS:    1234 kB" the number follows the six-character label; strtol skips the blanks
    // and stops before the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

std::string TerminalOf(pid_t pid) {
  char buf[256];
  std::string link = "/proc/" + std::to_string(pid) + "/fd/0";
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  // readlink does not terminate the string; the size passed above leaves room for this byte.
  buf[n] = '\0';
  return std::strncmp(buf, "/dev/pts/", 9) == 0 ? std::string(buf) : "";
}

bool TerminalInLineMode(const std::string& path) {
  // O_NOCTTY keeps the opened terminal from becoming the test's controlling terminal.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct termios t;
  bool ok = tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
  close(fd);
  return ok;
}

namespace {

// What a run as nobody needs, where nobody can reach it wherever the
// checkout lies (a private home or a mktemp -d directory of mode 0700):
// the programs in a directory of their own under /tmp, laid out as in the
// build tree with the demo tunes beside them, and a directory of nobody's
// for the nodes. Made for one run and removed after it.
class NobodysStage {
 public:
  NobodysStage() {
    dir_ = test_support::MakeTempDir("vireo-nobody", "/tmp");  // not TMPDIR, which may be private
    chmod(dir_.c_str(), 0755);
    for (const char* pager : {"pager1", "pager2", "pager3"}) Place(e2e::Program(pager), "pager/" + std::string(pager));
    Place(e2e::VireoNode(), "bin/vireo-node");
    for (int k = 1; k <= 3; ++k) {
      const std::string tune = "tune" + std::to_string(k) + ".hsc";
      Place(std::string(VIREO_SOURCE_DIR) + "/music/tunes/" + tune, "tunes/" + tune);
    }
    const std::string nodes = dir_ + "/tmp";
    // Giving the directory away needs root. Without it this throws, and AsNobody returns the
    // message as its result.
    if (mkdir(nodes.c_str(), 0700) != 0 || chown(nodes.c_str(), kNobody, kNoGroup) != 0)
      throw std::runtime_error("cannot make " + nodes + " for nobody");
  }
  ~NobodysStage() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  NobodysStage(const NobodysStage&) = delete;
  NobodysStage& operator=(const NobodysStage&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  // A hard link where the stage and the build tree share a file system, a
  // copy where they do not; either keeps the file's mode.
  void Place(const std::string& from, const std::string& relative) {
    const std::filesystem::path to = dir_ + "/" + relative;
    std::filesystem::create_directories(to.parent_path());
    chmod(to.parent_path().c_str(), 0755);
    if (link(from.c_str(), to.c_str()) == 0) return;
    std::filesystem::copy_file(from, to);
  }
  std::string dir_;
};

}  // namespace

std::string AsNobody(const std::function<std::string()>& body) {
  std::unique_ptr<NobodysStage> stage;
  try {
    stage = std::make_unique<NobodysStage>();
  } catch (const std::exception& e) {
    return std::string("cannot stage the programs for nobody: ") + e.what();
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    std::string result;
    // This and TMPDIR are set in the child only, so the parent keeps its own program paths and
    // environment.
    e2e::UseProgramsFrom(stage->dir());
    setenv("TMPDIR", (stage->dir() + "/tmp").c_str(), 1);
    // The user changes last: after setuid the process no longer has the right to change its
    // groups.
    if (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0) {
      result = "cannot become nobody: " + std::string(std::strerror(errno));
    } else {
      try {
        result = body();
      } catch (const std::exception& e) {
        result = std::string("exception: ") + e.what();
      }
    }
    if (!result.empty()) (void)!write(pipeFds[1], result.data(), result.size());
    // _exit skips destructors and exit handlers, so the child does not remove the stage, which the
    // parent still owns.
    _exit(0);
  }
  // While the parent held this end open, the read loop below would never see the end of the data.
  close(pipeFds[1]);
  std::string result;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  // Waiting comes after reading, because a child with more text than the pipe holds blocks until
  // someone reads it.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) result += " (the unprivileged run did not end normally)";
  return result;
}

void GiveToNobody(const std::string& path) {
  char* paths[] = {const_cast<char*>(path.c_str()), nullptr};
  FTS* fts = fts_open(paths, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
  if (!fts) return;
  while (FTSENT* e = fts_read(fts)) {
    // fts reports a directory before and after its contents; the second visit is skipped. Symbolic
    // links are not followed, and lchown changes the link itself.
    if (e->fts_info == FTS_DP) continue;
    (void)!lchown(e->fts_accpath, kNobody, kNoGroup);
  }
  fts_close(fts);
}

int CountEntries(const std::string& dir, const std::string& prefix) {
  DIR* d = opendir(dir.c_str());
  // -1 keeps an unreadable directory apart from one without matches, so a check for 0 fails on it.
  if (!d) return -1;
  int n = 0;
  while (struct dirent* e = readdir(d))
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) ++n;
  closedir(d);
  return n;
}

}  // namespace faults
