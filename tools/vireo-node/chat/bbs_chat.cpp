#include "tools/vireo-node/chat/bbs_chat.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/clock/events.h"
#include "platform/console/console.h"
#include "platform/posix/wake_event.h"
#include "platform/remote/remote_console.h"
#include "platform/screen/scan_codes.h"
#include "platform/screen/screen.h"
#include "platform/uart/charset_line.h"
#include "platform/uart/line.h"
#include "platform/uart/lines.h"
#include "platform/uart/settings.h"
#include "tools/vireo-node/chat/caller_view.h"
#include "tools/vireo-node/chat/chat_screen.h"

namespace vnode::chat {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kBs = 8;
// A caller who types and never reads what is echoed makes the chat owe
// more and more; past this much it stops reading them, and the caller meets
// the kernel's flow control.
constexpr size_t kMostOwed = 64 * 1024;
// How long what is still owed to the caller may take to go out once the
// chat has ended.
constexpr auto kFlushLimit = std::chrono::seconds(2);

// Keys reach the keyboard buffer from the renderer's thread and the console
// server's, and the buffer tells of them only through the platform's event
// word, on which a foreground poll would sleep. This thread sleeps on it
// instead and raises a descriptor the chat's poll() can wait on with the
// caller's line.
class KeyAlarm {
 public:
  KeyAlarm() : thread_([this] { Run(); }) {}
  ~KeyAlarm() {
    stop_ = true;
    pc::events::Notify();
    thread_.join();
  }
  KeyAlarm(const KeyAlarm&) = delete;
  KeyAlarm& operator=(const KeyAlarm&) = delete;

  int fd() const { return wake_.fd(); }
  void Drain() { wake_.Drain(); }

 private:
  void Run() {
    while (!stop_.load()) {
      const uint64_t gen = pc::events::Generation();
      if (pc::console::WaitingKeyOrigin()) wake_.Wake();
      // Until the next change: a key pushed, or the stop.
      pc::events::WaitForChange(gen, Clock::now() + std::chrono::hours(1));
    }
  }

  pc::posix::WakeEvent wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool CallerThere(const pc::uart::Line& line) { return (line.ModemInputs() & pc::uart::reg::kMsrDcd) != 0; }

bool OwesOutput(const pc::uart::Line& line, const std::string& out) { return !out.empty() || line.HasOwnOutput(); }

void Send(pc::uart::Line& line, std::string& out) {
  if (!OwesOutput(line, out)) return;
  out.erase(0, line.Write(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
}

// What is owed goes out, for as long as the line takes it within the limit.
void Flush(pc::uart::Line& line, std::string& out) {
  const auto deadline = Clock::now() + kFlushLimit;
  for (;;) {
    Send(line, out);
    if (!OwesOutput(line, out) || !CallerThere(line)) return;
    const int fd = line.Wait().writeFd;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (fd < 0 || left <= 0) return;
    struct pollfd p = {fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) == 0) return;
  }
}

// The chat's screen is vireo-node's own: 80 by 25 in colour, whatever the
// door's machine was; the console tells its viewers vireo-node runs it.
void SetUpMachine() {
  ::setenv("VIREO_VIDEO", "vga", 1);
  ::setenv("VIREO_ROWS", std::to_string(kScreenRows).c_str(), 1);
  ::setenv("VIREO_BBS", "vireo-node", 1);
}

class Chat {
 public:
  explicit Chat(const ChatSession& s) : s_(s), line_(*s.line), screen_(s.callerName, s.node, s.lineText) {
    screen_.Draw();
    screen_.PlaceCursor();
    if (!s_.ansi) out_ = PlainView::Begin();
  }

  ChatEnd Run(const sigset_t& waitMask, bool (*stopAsked)()) {
    for (;;) {
      // Also a signal that came before the chat began, or between waits.
      if (stopAsked && stopAsked()) return ChatEnd::kStopped;
      if (TakeSysopKeys()) return ChatEnd::kSysop;
      if (s_.ansi && out_.empty())
        out_ = ansi_.Update(screen_.CursorRow(Side::kCaller), screen_.CursorColumn(Side::kCaller));
      screen_.PlaceCursor();
      Send(line_, out_);
      if (!CallerThere(line_)) return ChatEnd::kCallerGone;

      const pc::uart::Line::WaitSet ws = line_.Wait();
      struct pollfd fds[4];
      nfds_t n = 0;
      fds[n++] = {keys_.fd(), POLLIN, 0};
      const nfds_t readSlot = n;
      fds[n++] = {out_.size() < kMostOwed ? ws.readFd : -1, POLLIN, 0};
      // Output is offered on every pass; room for it is one more reason to pass.
      fds[n++] = {OwesOutput(line_, out_) ? ws.writeFd : -1, POLLOUT, 0};
      const nfds_t watchSlot = n;
      fds[n++] = {ws.watchFd, POLLIN, 0};
      struct timespec period = {ws.periodMs / 1000, (ws.periodMs % 1000) * 1000000L};
      const int r = ::ppoll(fds, n, ws.periodMs >= 0 ? &period : nullptr, &waitMask);
      if (r < 0 && errno == EINTR) continue;  // a signal, seen at the top
      if (r < 0) {
        failure_ = std::string("cannot wait for the caller and the sysop: ") + std::strerror(errno);
        return ChatEnd::kStopped;
      }
      if (fds[0].revents) keys_.Drain();
      if (fds[readSlot].revents) TakeCallerBytes();
      if (fds[watchSlot].revents || (r == 0 && ws.periodMs >= 0)) line_.Watch();
    }
  }

  // Why the chat could not go on, when it could not.
  const std::string& failure() const { return failure_; }

  // What is left for the caller, and their terminal handed back.
  void Leave() {
    out_ += s_.ansi ? AnsiView::Leave() : PlainView::Leave();
    Flush(line_, out_);
  }

 private:
  // True when the sysop ended the chat.
  bool TakeSysopKeys() {
    while (pc::console::WaitingKeyOrigin()) {
      const uint16_t key = pc::console::ReadKeyWord();
      auto ch = static_cast<uint8_t>(key & 0xFF);
      const auto scan = static_cast<uint8_t>(key >> 8);
      if (ch == 0 && scan == kEndChatScan) return true;
      // The Delete key erases too: the typing has no cursor of its own.
      if (ch == 0 && scan == pc::screen::kScanDel) ch = kBs;
      if (ch != 0) Typed(Side::kSysop, ch);
    }
    return false;
  }

  void TakeCallerBytes() {
    rx_.clear();
    line_.Read(rx_);
    std::string keys;
    for (const pc::uart::RxByte& b : rx_)
      if (!b.errors) input_.Feed(b.ch, keys);
    for (char k : keys) Typed(Side::kCaller, static_cast<uint8_t>(k));
  }

  void Typed(Side side, uint8_t ch) {
    const Edit e = screen_.Key(side, ch);
    if (!s_.ansi) out_ += PlainView::Apply(side, e, screen_.Row(Side::kCaller));
  }

  const ChatSession& s_;
  pc::uart::Line& line_;
  ChatScreen screen_;
  AnsiView ansi_;
  CallerKeys input_;
  KeyAlarm keys_;
  std::string out_;  // owed to the caller, code page 437
  std::string failure_;
  std::vector<pc::uart::RxByte> rx_;
};

}  // namespace

ChatLine OpenChatLine(int callerFd, std::string_view options, int com) {
  ChatLine c;
  const int copy = ::fcntl(callerFd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) {
    c.error = std::string("cannot copy the caller's descriptor: ") + std::strerror(errno);
    return c;
  }
  pc::uart::PortSetting setting;
  if (!pc::uart::ParsePortSetting(com, "fd:" + std::to_string(copy) + std::string(options), setting, c.error)) {
    ::close(copy);
    return c;
  }
  // The probe's own words name a COM port; the chat says what it found itself.
  std::unique_ptr<pc::uart::Line> line = pc::uart::MakeLine(setting, [](const std::string&) {});
  c.error = line->Open();
  if (c.error.empty()) c.error = line->WaitForCaller();
  if (!c.error.empty()) return c;
  const auto* coded = dynamic_cast<const pc::uart::CharsetLine*>(line.get());
  c.utf8 = coded && coded->Coding() == pc::uart::Charset::kUtf8;
  c.line = std::move(line);
  return c;
}

ChatResult HoldChat(const ChatSession& session, bool (*stopAsked)()) {
  ChatResult result;
  // Blocked in every thread the chat starts, and in this one but while it
  // waits, so that a signal interrupts that wait and nothing else.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&stops, sig);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  sigset_t waitMask = before;
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigdelset(&waitMask, sig);

  SetUpMachine();
  pc::clock::Init();
  result.notes = pc::screen::Init();
  pc::console::Init();
  pc::console::ClearKeys();
  {
    // The screen is drawn before the console is published: a viewer that
    // comes at once sees the chat, and hears its session right after.
    Chat chat(session);
    if (!session.consoleSocket.empty()) {
      if (std::string e = pc::remote::Start(session.consoleSocket); !e.empty())
        result.notes.push_back("the chat's console is not published: " + e);
    }
    if (!pc::screen::HasTerminal() && !pc::remote::Running()) {
      result.end = ChatEnd::kNoSysop;
    } else {
      pc::remote::PublishSession(
          {session.node, session.callerName, session.com, session.timeLeft, session.lineKind, session.address});
      pc::remote::PublishChat(true);
      result.end = chat.Run(waitMask, stopAsked);
      if (!chat.failure().empty()) result.notes.push_back(chat.failure());
      pc::remote::PublishChat(false);
      if (result.end != ChatEnd::kCallerGone) chat.Leave();
      pc::remote::Stop(0);
    }
  }
  // What the console has to say of itself (a terminal too small for the
  // chat's screen, say) goes with the chat's own notes.
  for (std::string& note : pc::screen::Shutdown()) result.notes.push_back(std::move(note));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return result;
}

}  // namespace vnode::chat
