/*
 * Drives a running door server with many concurrent callers over telnet, rlogin and SSH, then
 * checks that nothing was lost or left behind. RunServerSoak starts the server, notes its files
 * and descriptors, and lets worker threads run sessions until a deadline. Each session opens a
 * Line, and a Call on top of it gathers the door's output and answers its questions while
 * RunSession plays the script up to the chosen moment. The finished sessions, gathered under one
 * mutex, are then matched by caller name with the server's own session lines. A last round fills
 * every node at once to show that none stayed taken. Failed sessions and anomalies together form
 * the result.
 */
#include "bench/soaker/server_soak.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/server/served.h"
#include "bench/server/telnet_client.h"
#include "bench/whole/processes.h"
#include "tests/e2e/harness.h"
#include "tests/support/wait_until.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Text that WaitFor and the handshake case search for to decide that the menu is on the screen.
// These strings must match the door's and the server's output byte for byte, or sessions fail with
// "no menu" or "no reason prompt".
constexpr const char* kMenuEnd = "other trouble";
constexpr const char* kReasonPrompt = "Reason";
constexpr const char* kNamePrompt = "Your name: ";
constexpr const char* kBusyLine = "All nodes are busy, please call again.";
constexpr const char* kCursorQuery = "\x1b[6n";
// How long a caller waits for what the door shows next.
constexpr milliseconds kPatience{20000};

// The order matters: a worker casts a number from 0 to 2 to this type, and covering each way once
// relies on there being three.
enum class Way { kTelnet, kRlogin, kSsh };
const char* WayName(Way w) { return w == Way::kTelnet ? "telnet" : w == Way::kRlogin ? "rlogin" : "ssh"; }

// When the caller hangs up, or how they leave.
enum class Moment { kHandshake, kMenu, kReason, kCountdown, kLeave, kMoments };
// The names double as keys and row labels of the report's tables, so two moments with one name
// would be counted as one.
const char* MomentName(Moment m) {
  switch (m) {
    case Moment::kHandshake: return "hang-up in the handshake";
    case Moment::kMenu: return "hang-up at the menu";
    case Moment::kReason: return "hang-up at the reason";
    case Moment::kCountdown: return "hang-up in the countdown";
    case Moment::kLeave: return "left through the menu";
    // kMoments is the number of moments, 5, and not a moment itself; it has to stay last.
    case Moment::kMoments: break;
  }
  return "";
}

// One caller's connection, whichever way it came.
class Line {
 public:
  // Sessions own their line through a pointer to this base, so the virtual destructor is what
  // closes the connection when RunSession returns early.
  virtual ~Line() = default;
  // Connected and through the protocol's opening; false with why.
  virtual bool Open(std::string& why) = 0;
  virtual void Send(const std::string& keys) = 0;
  // Adds what the server sent within limit to data; false once it closed.
  virtual bool Read(std::string& data, milliseconds limit) = 0;
  // May come more than once: RunSession calls it and the destructor calls it again, so both
  // implementations reset their handles.
  virtual void HangUp() = 0;
};

// Returns a connected loopback socket that the caller must close, or -1 with the reason in why.
int Connect(int port, std::string& why) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // The errno text is taken before close, which could overwrite it.
    why = std::string("cannot connect: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // Without TCP_NODELAY the small writes of single keys and cursor answers could be held back
  // until earlier data is acknowledged.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Loops because send may take only part of the bytes. A failure ends it silently, and the session
// learns of a dead connection from its next read. A negative fd sends nothing.
void SendAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (fd >= 0 && at < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the whole soak.
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

class SocketLine : public Line {
 public:
  ~SocketLine() override { HangUp(); }
  void HangUp() override {
    if (fd_ >= 0) ::close(fd_);
    // Set to -1 so that a second call cannot close a descriptor number that another thread has
    // been given since.
    fd_ = -1;
  }

 protected:
  // What came within limit, raw; false once the server closed.
  bool ReadRaw(std::string& raw, milliseconds limit, bool urgent = false) {
    pollfd p{fd_, static_cast<short>(POLLIN | (urgent ? POLLPRI : 0)), 0};
    // A timeout counts as still open, and so does a poll cut short by a signal; the callers loop
    // on their own clocks.
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return true;
    // Urgent data is answered before the ordinary bytes are read. When only POLLPRI was reported,
    // the next line returns without a recv.
    if (urgent && (p.revents & POLLPRI)) Urgent();
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return true;
    char buf[8192];
    // On POLLHUP or POLLERR recv still runs, so bytes the server sent before closing are collected
    // first, and only a result of 0 or a real error reports the close.
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) return false;
    raw.append(buf, static_cast<size_t>(n));
    return true;
  }
  virtual void Urgent() {}
  int fd_ = -1;
};

class TelnetLine final : public SocketLine {
 public:
  explicit TelnetLine(int port) : port_(port) {}
  bool Open(std::string& why) override { return (fd_ = Connect(port_, why)) >= 0; }
  void Send(const std::string& keys) override { SendAll(fd_, bench::TelnetClient::Escape(keys)); }
  bool Read(std::string& data, milliseconds limit) override {
    std::string raw, reply;
    const bool open = ReadRaw(raw, limit);
    // Feed splits the raw bytes into screen data and protocol replies. The replies go straight
    // back, even when the read has just reported the close, in which case the send does no harm.
    telnet_.Feed(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), data, reply);
    SendAll(fd_, reply);
    return open;
  }

 private:
  int port_;
  bench::TelnetClient telnet_;
};

// RFC 1282 as rlogin does it: the greeting, the server's zero byte, and the
// window size whenever the server asks for it with urgent data.
class RloginLine final : public SocketLine {
 public:
  RloginLine(int port, std::string name) : port_(port), name_(std::move(name)) {}
  bool Open(std::string& why) override {
    if ((fd_ = Connect(port_, why)) < 0) return false;
    // Four parts, each ended by a zero byte: an empty one, the user name twice over as local
    // "name_" and remote "pager1", and the terminal with its speed. The pieces are added as
    // std::string and char because a plain C string would stop at the first zero.
    SendAll(fd_, std::string(1, '\0') + name_ + '\0' + "pager1" + '\0' + "ansi/38400" + '\0');
    return true;
  }
  void Send(const std::string& keys) override { SendAll(fd_, keys); }
  bool Read(std::string& data, milliseconds limit) override {
    std::string raw;
    const bool open = ReadRaw(raw, limit, true);
    // Only the very first byte received can be the server's acceptance. Zero bytes later in the
    // stream stay in the data, and a first byte other than zero is kept as well.
    if (!greeted_ && !raw.empty()) {
      greeted_ = true;
      if (raw[0] == '\0') raw.erase(0, 1);  // the greeting accepted
    }
    data += raw;
    return open;
  }

 private:
  void Urgent() override {
    char b = 0;
    // The urgent byte is a set of flags, and 0x80 is the server's request for the window size;
    // other urgent bytes get no answer.
    if (::recv(fd_, &b, 1, MSG_OOB | MSG_DONTWAIT) != 1 || !(static_cast<uint8_t>(b) & 0x80)) return;
    // Two 0xff bytes and "ss" mark the message; then come four 16-bit numbers, high byte first: 25
    // rows, 80 columns, and 0 by 0 pixels. The length is passed on explicitly because of the zeros
    // inside.
    const char window[] = {'\xff', '\xff', 's', 's', 0, 25, 0, 80, 0, 0, 0, 0};
    SendAll(fd_, std::string(window, sizeof window));
  }
  int port_;
  std::string name_;
  bool greeted_ = false;
};

// libssh's client, as an SSH caller's program is one: any host key taken,
// the user's name and a password, a pty and a shell.
class SshLine final : public Line {
 public:
  SshLine(int port, std::string name) : port_(port), name_(std::move(name)) {}
  ~SshLine() override { HangUp(); }
  // Each step needs the one before it: connect, authenticate, channel, pty, shell. On a failure
  // the session and channel stay allocated, and the destructor frees them through HangUp.
  bool Open(std::string& why) override {
    s_ = ssh_new();
    if (!s_) {
      why = "ssh_new failed";
      return false;
    }
    const int verbosity = SSH_LOG_NOLOG;
    const long timeout = 20;
    ssh_options_set(s_, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s_, SSH_OPTIONS_PORT, &port_);
    ssh_options_set(s_, SSH_OPTIONS_USER, name_.c_str());
    ssh_options_set(s_, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(s_, SSH_OPTIONS_TIMEOUT, &timeout);
    // With /dev/null as the known hosts file, a run neither depends on the user's own file nor
    // adds to it.
    ssh_options_set(s_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(s_, SSH_OPTIONS_PROCESS_CONFIG, &kNo);
    if (ssh_connect(s_) != SSH_OK) return Failed("connect", why);
    // Tries the "none" method first and offers the password only if the server refuses that.
    if (ssh_userauth_none(s_, nullptr) != SSH_AUTH_SUCCESS &&
        ssh_userauth_password(s_, nullptr, "soak") != SSH_AUTH_SUCCESS)
      return Failed("authenticate", why);
    ch_ = ssh_channel_new(s_);
    if (!ch_ || ssh_channel_open_session(ch_) != SSH_OK) return Failed("open a session", why);
    if (ssh_channel_request_pty_size(ch_, "xterm", 80, 25) != SSH_OK) return Failed("ask for a pty", why);
    if (ssh_channel_request_shell(ch_) != SSH_OK) return Failed("ask for a shell", why);
    return true;
  }
  void Send(const std::string& keys) override {
    if (ch_) ssh_channel_write(ch_, keys.data(), static_cast<uint32_t>(keys.size()));
  }
  bool Read(std::string& data, milliseconds limit) override {
    if (!ch_) return false;
    char buf[8192];
    const int n = ssh_channel_read_timeout(ch_, buf, sizeof buf, 0, static_cast<int>(limit.count()));
    if (n > 0) data.append(buf, static_cast<size_t>(n));
    // Bytes that came with this read are appended before the state is judged, so the last screen
    // is kept even when false is returned.
    return n >= 0 && !ssh_channel_is_eof(ch_) && !ssh_channel_is_closed(ch_);
  }
  void HangUp() override {
    // The channel belongs to the session, so it is freed first, while the session still exists.
    if (ch_) ssh_channel_free(ch_);
    ch_ = nullptr;
    if (s_) {
      ssh_disconnect(s_);
      ssh_free(s_);
    }
    s_ = nullptr;
  }

 private:
  bool Failed(const std::string& what, std::string& why) {
    why = "ssh: cannot " + what + ": " + ssh_get_error(s_);
    return false;
  }
  static constexpr int kNo = 0;
  int port_;
  std::string name_;
  ssh_session s_ = nullptr;
  ssh_channel ch_ = nullptr;
};

// RunSession fills in what the caller saw. After the run, the comparison with the server's log
// sets endMs and may still turn passed to false. The name is unique in a run, since it is the key
// for that comparison.
struct Session {
  int number = 0;
  Way way = Way::kTelnet;
  Moment moment = Moment::kMenu;
  std::string name;
  bool atMenu = false;   // the door showed its menu
  bool busy = false;     // every node was taken
  int64_t hungUpMs = 0;  // when the caller hung up, on the system clock (0: the door ended first)
  int64_t endMs = 0;     // the session's end as the server logged it
  bool passed = true;
  std::string failure;
};

// A caller's session: the door's screens as they come, a terminal's
// answers to the door's cursor questions, the name typed when asked.
class Call {
 public:
  Call(Line& line, Session& s) : line_(line), s_(s) {}
  // Reads until text comes (after from), the server closes or the limit.
  bool WaitFor(const std::string& text, size_t from, milliseconds limit) {
    // The text is searched before the connection is checked, so a line the server sent just before
    // closing is still found. Passing the old data size as from keeps an earlier screen from
    // matching.
    const auto end = Clock::now() + limit;
    for (;;) {
      if (data_.find(text, from) != std::string::npos) return true;
      if (!open_ || Clock::now() >= end) return false;
      // The remaining time is rounded up, because 0.4 ms cut down to 0 would make the loop spin
      // without waiting until the deadline passed.
      Pump(std::min(milliseconds(100), std::chrono::ceil<milliseconds>(end - Clock::now())));
    }
  }
  // Reads for so long, or until the server closed.
  void ReadFor(milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (open_ && Clock::now() < end) Pump(std::chrono::ceil<milliseconds>(end - Clock::now()));
  }
  bool Open() const { return open_; }
  const std::string& Data() const { return data_; }

 private:
  void Pump(milliseconds limit) {
    // Read stands on the left so that it is called in any case, and once open_ is false it stays
    // false.
    open_ = line_.Read(data_, limit) && open_;
    // Searches the collected data and not just the new bytes, so a query split over two reads is
    // still found. asked_ moves one past each hit, so no query is answered twice. The first three
    // answers are columns 1, 2 and 3 of row 1.
    for (size_t at; (at = data_.find(kCursorQuery, asked_)) != std::string::npos;) {
      asked_ = at + 1;
      // A terminal of 80 columns whose cursor moved one place a question.
      line_.Send("\x1b[1;" + std::to_string(++answers_) + "R");
    }
    // The name is typed once only; a later screen holding the same prompt text does not trigger it
    // again.
    if (!named_ && data_.find(kNamePrompt) != std::string::npos) {
      named_ = true;
      line_.Send(s_.name + "\r");
    }
  }
  Line& line_;
  Session& s_;
  std::string data_;
  bool open_ = true;
  bool named_ = false;
  size_t asked_ = 0;
  int answers_ = 0;
};

struct Ports {
  int telnet = 0, rlogin = 0, ssh = 0;
};

// Telnet gets no name here; its caller types it when Call sees the name prompt. The final nullptr
// is reached only by a value outside the enum, and RunSession does not test for it.
std::unique_ptr<Line> MakeLine(Way way, const Ports& p, const std::string& name) {
  switch (way) {
    case Way::kTelnet: return std::make_unique<TelnetLine>(p.telnet);
    case Way::kRlogin: return std::make_unique<RloginLine>(p.rlogin, name);
    case Way::kSsh: return std::make_unique<SshLine>(p.ssh, name);
  }
  return nullptr;
}

void Fail(Session& s, const std::string& why, const Call& call) {
  s.passed = false;
  // Keeps at most the last 80 bytes: of 200 received, those from offset 120 on. Control bytes
  // become dots so that the failure stays on one line and no escape sequence reaches the terminal.
  std::string tail = call.Data().substr(call.Data().size() > 80 ? call.Data().size() - 80 : 0);
  for (char& c : tail)
    if (static_cast<uint8_t>(c) < 0x20) c = '.';
  s.failure = why + " (" + std::to_string(call.Data().size()) + " bytes, the last: \"" + tail + "\")";
}

// One session, as its moment says; hold (if set) runs once the caller is
// at the menu.
int64_t WallMs() {
  // The system clock and not the steady one, because this time is subtracted from the end time in
  // the server's log.
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "2027-01-04T14:38:28.731Z" as the session log writes it.
int64_t LoggedMs(const std::string& utc) {
  // Returns 0 for a text it cannot read, and the lag table leaves such sessions out. For the
  // example above, timegm gives 1799073508 s as UTC whatever the local time zone, and the digits
  // from offset 20 add 731, making 1799073508731.
  struct tm t {};
  if (utc.size() < 23 || !strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%S", &t)) return 0;
  return static_cast<int64_t>(timegm(&t)) * 1000 + std::atoi(utc.c_str() + 20);
}

// Outcomes are written into s and nothing is returned. A busy line counts as passed, since being
// turned away is a proper end. On the early returns the line is closed by its destructor, and
// hungUpMs stays 0.
void RunSession(Session& s, const Ports& ports, std::mt19937_64& rng, const std::function<void()>& hold = {}) {
  auto line = MakeLine(s.way, ports, s.name);
  std::string why;
  if (!line->Open(why)) {
    s.passed = false;
    s.failure = why;
    return;
  }
  Call call(*line, s);
  auto ms = [&](int lo, int hi) { return milliseconds(std::uniform_int_distribution<int>(lo, hi)(rng)); };
  if (s.moment == Moment::kHandshake) {
    call.ReadFor(ms(0, 150));
    // The menu may already have come within these 150 ms. That has to be noted, because a caller
    // who saw the menu must have exactly one session line later.
    s.atMenu = call.Data().find(kMenuEnd) != std::string::npos;
    line->HangUp();
    return;
  }
  const bool menu = call.WaitFor(kMenuEnd, 0, kPatience);
  if (!menu && call.Data().find(kBusyLine) != std::string::npos) {
    s.busy = true;
    return;
  }
  if (!menu) return Fail(s, "no menu", call);
  s.atMenu = true;
  if (hold) hold();
  // Marks the end of what is on the screen now, so the reason prompt is accepted only from output
  // that follows the key "1".
  const size_t menuEnd = call.Data().size();
  switch (s.moment) {
    case Moment::kMenu: call.ReadFor(ms(0, 500)); break;
    case Moment::kReason:
    case Moment::kCountdown:
      line->Send("1");
      if (!call.WaitFor(kReasonPrompt, menuEnd, kPatience)) return Fail(s, "no reason prompt", call);
      if (s.moment == Moment::kReason) {
        line->Send("half a rea");
        call.ReadFor(ms(0, 300));
      } else {
        line->Send("Soak page\r");
        call.ReadFor(ms(200, 2500));
      }
      break;
    case Moment::kLeave:
      // Enter at the menu ends the door; the server closes the line after
      // its last byte.
      line->Send("\r");
      // Comes back as soon as the server closes; the full patience passes only when it does not.
      call.ReadFor(kPatience);
      if (call.Open()) return Fail(s, "the server did not close the line after the door ended", call);
      break;
    default: break;
  }
  // Taken only while the line is still up, so a session the door ended first has no hang-up time
  // and does not enter the lag table.
  if (call.Open()) s.hungUpMs = WallMs();
  line->HangUp();
}

// Counts for one row of the report. The columns overlap: a busy caller is also counted among the
// passed.
struct Tally {
  int sessions = 0, passed = 0, failed = 0, menus = 0, busy = 0;
  void Add(const Session& s) {
    ++sessions;
    (s.passed ? passed : failed)++;
    menus += s.atMenu;
    busy += s.busy;
  }
};

// Names only, without "." and ".."; other hidden files are included. A directory that cannot be
// opened gives an empty set.
std::set<std::string> FilesOf(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' || (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0))
        names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

off_t SizeOf(const std::string& path) {
  struct stat st {};
  // The -1 for a missing file never equals the size of a real template, so a lost node record
  // shows up in the comparison.
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

// The order of the phases matters: the baselines are taken before the first caller, the log is
// read after the last one, and descriptors and children are counted before the server is stopped.
// Returns failed sessions plus anomalies, so 0 means that neither occurred.
int RunServerSoak(const ServerSoakOptions& o) {
  // Runs before any worker thread exists, as its counterpart ssh_finalize runs after they are
  // joined.
  ssh_init();
  bench::Scratch scratch;
  bench::ServedOptions so;
  so.vireoNode = e2e::VireoNode();
  so.door = e2e::Program("pager1");
  so.root = scratch.Root();
  // A thread's next caller may come while its last door still ends.
  so.nodes = o.callers + (o.callers + 1) / 2;
  so.fields = {"--c-flag", "1"};
  so.kinds = {"telnet", "rlogin", "ssh"};
  // Every caller here comes from loopback: no limit by address.
  so.extra = {"--ask-name", "--max-per-address", "0", "--rate-per-address", "0"};
  bench::Served served(so);
  const Ports ports{served.Port("telnet"), served.Port("rlogin"), served.Port("ssh")};
  // The door records are in DOORS/, as init makes the directory.
  const std::string records = served.Bbs() + "/DOORS";
  // Taken once the server is up, so files it made while starting are not reported as left behind.
  const std::set<std::string> filesBefore = FilesOf(served.Bbs()), recordsBefore = FilesOf(records);
  const int fdsBefore = served.Descriptors();

  const auto begin = Clock::now();
  const auto deadline =
      begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.minutes * 60));
  std::mutex m;
  std::vector<Session> sessions;
  // Shared by the workers and the closing round, so numbers, and with them the names, never repeat
  // in a run.
  std::atomic<int> next{0};
  auto worker = [&](int thread) {
    // Each thread gets its own random sequence from the one seed: seed 2 and thread 3 give
    // 2000009. Which thread draws which caller number still depends on timing.
    std::mt19937_64 rng(o.seed * 1000003 + static_cast<uint64_t>(thread));
    auto ms = [&](int lo, int hi) { return milliseconds(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    // Every way and moment at least once, however short the run.
    const int kinds = 3 * static_cast<int>(Moment::kMoments);
    for (;;) {
      const int number = next.fetch_add(1);
      // The deadline is checked only between sessions, and not for the first 15 numbers, so a run
      // can last longer than asked.
      if (number >= kinds && Clock::now() >= deadline) return;
      Session s;
      s.number = number;
      // Numbers 0 to 14 are used directly and later ones are drawn. For example, 7 gives 7 % 3 =
      // 1, rlogin, and 7 / 3 = 2, the hang-up at the reason.
      const int pick = number < kinds ? number : std::uniform_int_distribution<int>(0, kinds - 1)(rng);
      s.way = static_cast<Way>(pick % 3);
      s.moment = static_cast<Moment>(pick / 3);
      s.name = "Soak" + std::to_string(number);
      RunSession(s, ports, rng);
      // The caller's pause before calling again; longer after a busy line,
      // as a caller told to call again does.
      std::this_thread::sleep_for(s.busy ? ms(500, 2000) : ms(0, 500));
      // Guards both the shared vector and the progress output; the pause above is taken without
      // it, so one resting caller does not hold up the others.
      std::lock_guard<std::mutex> g(m);
      if (o.verbose || !s.passed)
        std::cerr << "soak: caller " << s.number << " " << WayName(s.way) << ", " << MomentName(s.moment) << ": "
                  << (s.passed ? "passed" : "FAILED: " + s.failure) << "\n";
      sessions.push_back(std::move(s));
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(o.callers));
  for (int i = 0; i < o.callers; ++i) threads.emplace_back(worker, i);
  for (std::thread& t : threads) t.join();
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();

  std::vector<std::string> anomalies;
  if (!test_support::WaitUntil([&] { return served.Children().empty(); }, std::chrono::seconds(30)))
    anomalies.push_back(std::to_string(served.Children().size()) + " doors still ran 30 s after their callers left");

  // Every node free again: as many telnet callers at the menu at once as
  // there are nodes, and the next one told that all are busy.
  {
    const int n = so.nodes;
    // Sized before the threads start, since each thread keeps a reference to its element and a
    // growing vector would move them.
    std::vector<Session> last(static_cast<size_t>(n));
    std::atomic<int> atMenu{0}, released{0};
    std::mutex hm;
    std::condition_variable all;
    // Runs in each caller's thread once its menu is up: it reports the arrival and then blocks,
    // which keeps the node taken until the main thread sets released. The 60 s limit keeps a
    // caller from waiting forever.
    auto hold = [&] {
      std::unique_lock<std::mutex> g(hm);
      ++atMenu;
      all.notify_all();
      all.wait_for(g, std::chrono::seconds(60), [&] { return released.load() > 0; });
    };
    std::vector<std::thread> callers;
    for (int i = 0; i < n; ++i) {
      Session& s = last[static_cast<size_t>(i)];
      s.number = next.fetch_add(1);
      s.way = Way::kTelnet;
      s.moment = Moment::kMenu;
      s.name = "Soak" + std::to_string(s.number);
      callers.emplace_back([&, i] {
        std::mt19937_64 rng(static_cast<uint64_t>(i));
        RunSession(s, ports, rng, hold);
      });
    }
    {
      std::unique_lock<std::mutex> g(hm);
      // One condition variable serves both directions, callers arriving and callers released,
      // hence notify_all and a predicate on each wait.
      all.wait_for(g, std::chrono::seconds(60), [&] { return atMenu.load() == n; });
    }
    std::string why;
    // The extra caller is tried only when every node is known to be taken. Otherwise heard stays
    // empty and the missing busy line is reported too.
    const int extra = atMenu.load() == n ? Connect(ports.telnet, why) : -1;
    std::string heard;
    if (extra >= 0) {
      std::string raw;
      for (const double end = bench::Now() + 10; bench::Now() < end;) {
        pollfd p{extra, POLLIN, 0};
        char buf[512];
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t got = ::recv(extra, buf, sizeof buf, 0);
        if (got <= 0) break;
        heard.append(buf, static_cast<size_t>(got));
      }
      ::close(extra);
    }
    {
      std::lock_guard<std::mutex> g(hm);
      // Set under the mutex, so a caller between testing released and going to sleep cannot miss
      // the notification.
      released = 1;
    }
    all.notify_all();
    for (std::thread& t : callers) t.join();
    int menus = 0;
    for (Session& s : last) {
      menus += s.atMenu;
      sessions.push_back(std::move(s));
    }
    if (menus != n)
      anomalies.push_back("at the end only " + std::to_string(menus) + " of the " + std::to_string(n) +
                          " nodes took a caller: a node was left taken");
    if (heard.find(kBusyLine) == std::string::npos)
      anomalies.push_back("the caller beyond the " + std::to_string(n) + " nodes at the end heard \"" + heard +
                          "\", not the busy line");
    if (!test_support::WaitUntil([&] { return served.Children().empty(); }, std::chrono::seconds(30)))
      anomalies.push_back(std::to_string(served.Children().size()) + " doors still ran 30 s after the last callers");
  }

  // Nothing lost: a session line for every door the server started, each
  // whole and once; each caller who saw the menu among them.
  const std::string log = served.Log();
  // The server's log tells how many doors were started, independently of the session lines, so a
  // door that ended without a line shows as a difference.
  size_t given = 0;
  for (size_t at = 0; (at = log.find(" given: ", at)) != std::string::npos; ++at) ++given;
  const std::vector<std::string> lines = served.Sessions();
  std::map<std::string, int> byName;
  std::map<std::string, int64_t> endOf;
  for (const std::string& l : lines) {
    // Parsing without exceptions turns a broken line into a value that is not an object, so it is
    // recorded as an anomaly and the check goes on.
    const auto j = nlohmann::json::parse(l, nullptr, false);
    if (!j.is_object() || !j.contains("who") || !j.contains("end") || !j.contains("exit")) {
      anomalies.push_back("a session line is not whole: " + l);
      continue;
    }
    ++byName[j["who"].get<std::string>()];
    endOf[j["who"].get<std::string>()] = LoggedMs(j["end"].is_string() ? j["end"].get<std::string>() : "");
  }
  if (lines.size() != given)
    anomalies.push_back(std::to_string(lines.size()) + " session lines for " + std::to_string(given) +
                        " doors the server started");
  for (Session& s : sessions) {
    const int n = byName.count(s.name) ? byName[s.name] : 0;
    if (endOf.count(s.name)) s.endMs = endOf[s.name];
    // Two lines for one name are wrong for anybody, and a caller who saw the menu needs exactly
    // one. For the others, such as a hang-up in the handshake or a busy line, none or one is
    // accepted.
    if (n > 1 || (s.atMenu && n != 1)) {
      s.passed = false;
      s.failure = std::to_string(n) + " session lines for the caller " + s.name;
      std::cerr << "soak: caller " << s.number << " " << WayName(s.way) << ", " << MomentName(s.moment)
                << ": FAILED: " << s.failure << "\n";
    }
  }
  // Every node's record written back whole, and nothing half-written left.
  const off_t whole = SizeOf(records + "/VRDOOR.TPL");
  // The template's size is the measure for every node's record; nodes are numbered from 1.
  if (whole <= 0) anomalies.push_back("no template record " + records + "/VRDOOR.TPL");
  for (int n = 1; n <= so.nodes; ++n) {
    const std::string record = records + "/VRDOOR." + std::to_string(n);
    if (SizeOf(record) != whole)
      anomalies.push_back(record + " is " + std::to_string(SizeOf(record)) + " bytes, not " + std::to_string(whole));
  }
  // Only new names count here, not vanished ones. sessions.jsonl is exempt, as it is expected to
  // appear during the run.
  for (const auto& [dir, before] : {std::pair{served.Bbs(), filesBefore}, std::pair{records, recordsBefore}})
    for (const std::string& f : FilesOf(dir))
      if (!before.count(f) && f != "sessions.jsonl")
        anomalies.push_back("a file the doors or the server left in " + dir + ": " + f);
  // Nothing left behind: the connections of the last callers are closed
  // once they hung up.
  int fdsAfter = 0;
  // The wait ends once the count is down to the starting value or below, but the check after it
  // wants equality: 12 before and 11 after ends the wait at once and is still reported.
  test_support::WaitUntil([&] { return (fdsAfter = served.Descriptors()) <= fdsBefore; }, std::chrono::seconds(10));
  if (fdsAfter != fdsBefore)
    anomalies.push_back("the server holds " + std::to_string(fdsAfter) + " descriptors at the end, " +
                        std::to_string(fdsBefore) + " at the start");
  const size_t children = served.Children().size();
  if (children != 0) anomalies.push_back("the server has " + std::to_string(children) + " children at the end");
  const int code = served.Stop(12);
  if (code != 0) anomalies.push_back("the server's end: exit code " + std::to_string(code));

  // The report.
  std::map<std::string, Tally> byWay, byMoment;
  Tally total;
  for (const Session& s : sessions) {
    byWay[WayName(s.way)].Add(s);
    byMoment[MomentName(s.moment)].Add(s);
    total.Add(s);
  }
  std::printf("Soak through the door server: %d callers in %.1f minutes, %d at once, %d nodes, seed %llu\n\n",
              total.sessions, wall / 60, o.callers, so.nodes, static_cast<unsigned long long>(o.seed));
  auto table = [](const char* head, const std::map<std::string, Tally>& rows) {
    std::printf("| %-26s | callers | at the menu | busy | passed | failed |\n", head);
    std::printf("|----------------------------|---------|-------------|------|--------|--------|\n");
    for (const auto& [name, t] : rows)
      std::printf("| %-26s | %7d | %11d | %4d | %6d | %6d |\n", name.c_str(), t.sessions, t.menus, t.busy, t.passed,
                  t.failed);
    std::printf("\n");
  };
  table("way", byWay);
  table("moment", byMoment);
  // How long a node stays taken after its caller hung up: the door's own
  // end, which the server waits for.
  std::map<std::string, std::vector<double>> lags;
  for (const Session& s : sessions)
    if (s.atMenu && s.hungUpMs > 0 && s.endMs > 0)
      lags[std::string(WayName(s.way)) + ", " + MomentName(s.moment)].push_back(
          static_cast<double>(s.endMs - s.hungUpMs));
  std::printf("| the door's end after the hang-up (ms)       | sessions | median | most  |\n");
  std::printf("|---------------------------------------------|----------|--------|-------|\n");
  for (auto& [name, v] : lags) {
    std::sort(v.begin(), v.end());
    // For an even count this takes the upper of the two middle values: of 10, 20, 30 and 40 it
    // prints 30. An entry exists only once a value was pushed, so v is never empty.
    std::printf("| %-43s | %8zu | %6.0f | %5.0f |\n", name.c_str(), v.size(), v[v.size() / 2], v.back());
  }
  std::printf("\n");
  std::printf(
      "Sessions logged: %zu, doors started: %zu; descriptors of the server at the start and end: %d, %d; "
      "children at the end: %zu\n\n",
      lines.size(), given, fdsBefore, fdsAfter, children);
  std::printf("Anomalies: %zu\n", anomalies.size());
  for (const std::string& a : anomalies) std::printf("- %s\n", a.c_str());
  // Anomalies are added to the failed sessions, so the two numbers printed need not add up to the
  // callers: 98 passed, 2 failed and 1 anomaly print as "98 passed, 3 failed".
  const int failures = total.failed + static_cast<int>(anomalies.size());
  std::printf("%d passed, %d failed\n", total.passed, failures);
  ssh_finalize();
  return failures;
}

}  // namespace soak
