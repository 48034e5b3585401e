// The host-terminal renderer. One thread owns ncurses: it draws the cells of
// the displayed video memory that changed since the last frame (at most one
// frame every few milliseconds), shows the hardware cursor, rings the bell,
// and reads the terminal's keys. The foreground only marks the screen dirty;
// it never calls into ncurses.
//
// When the program ends, the screen it left stays on the terminal, as the
// DOS screen stayed after a program: a terminal whose alternate screen
// ncurses leaves gets the last screen written out again on its own screen;
// one without keeps what was drawn. Either way the cursor ends on the line
// below the last one that shows anything, with the colours reset.
//
// A resized terminal gets the screen drawn again at the top left; one
// smaller than the screen shows what fits, and the sysop is told once, when
// the terminal is given back. Nothing the renderer does may hold up the
// program's end: a renderer that does not stop in time (a terminal that
// takes no more output) is left behind, and the terminal gets its modes
// back without it.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include "platform/screen/terminal.h"

#include <fcntl.h>
#include <ncursesw/curses.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/wake_event.h"
#include "platform/posix/write_all.h"
#include "platform/screen/host_tty.h"
#include "platform/screen/key_decoder.h"
#include "platform/screen/locale_charset.h"
#include "platform/screen/screen.h"

// clang-format off
#include <ncursesw/term.h>  // last: it defines macros with common names
// clang-format on

namespace pc::screen {
namespace {

using std::chrono::steady_clock;

constexpr auto kFrameInterval = std::chrono::milliseconds(8);
constexpr int kEscapeDelayMs = 25;

// ---- what a crash path needs, set up before ncurses takes the terminal ----
// Only async-signal-safe calls may use these.
struct Emergency {
  std::atomic<int> fd{-1};
  struct termios saved;
  char reset[256];
  size_t resetLen = 0;
  char path[128] = {};  // the terminal's device, "" when it has no name
};
Emergency gEmergency;

void AppendCap(const char* name) {
  const char* s = StringCapability(name);
  if (!s) return;
  size_t n = std::strlen(s);
  if (gEmergency.resetLen + n >= sizeof gEmergency.reset) return;
  std::memcpy(gEmergency.reset + gEmergency.resetLen, s, n);
  gEmergency.resetLen += n;
}

void EmergencyRestore() {
  int fd = gEmergency.fd.exchange(-1);
  if (fd < 0) return;
  // The reset goes through a descriptor of its own that never waits: a
  // terminal that takes no more output must not keep the program from
  // ending. Its modes come back all the same.
  int own = gEmergency.path[0] ? open(gEmergency.path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  ssize_t r = write(own >= 0 ? own : fd, gEmergency.reset, gEmergency.resetLen);
  (void)r;
  if (own >= 0) close(own);
  tcsetattr(fd, TCSANOW, &gEmergency.saved);
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gOldFatal[sizeof kFatalSignals / sizeof kFatalSignals[0]];
std::terminate_handler gOldTerminate = nullptr;

void OnFatalSignal(int sig) {
  EmergencyRestore();
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnTerminate() {
  EmergencyRestore();
  if (gOldTerminate) gOldTerminate();
  std::abort();
}

void InstallCrashRestore() {
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    sigaction(kFatalSignals[i], &sa, &gOldFatal[i]);
  gOldTerminate = std::set_terminate(OnTerminate);
}

void RemoveCrashRestore() {
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    sigaction(kFatalSignals[i], &gOldFatal[i], nullptr);
  std::set_terminate(gOldTerminate);
}

// From here until DisarmCrashRestore a crash resets the terminal that outFd
// is (ncurses set up on it) before the program dies. The reset is made
// anew each time, from the terminal of this run.
void ArmCrashRestore(int outFd) {
  gEmergency.resetLen = 0;
  AppendCap("sgr0");
  AppendCap("cnorm");
  AppendCap("rmkx");
  AppendCap("rmcup");
  if (ttyname_r(outFd, gEmergency.path, sizeof gEmergency.path) != 0) gEmergency.path[0] = '\0';
  gEmergency.fd.store(outFd);
  InstallCrashRestore();
}

void DisarmCrashRestore() {
  RemoveCrashRestore();
  gEmergency.fd.store(-1);
}

std::atomic<const posix::WakeEvent*> gWinchWake{nullptr};
std::atomic<bool> gResized{false};

void OnWinch(int) {
  gResized.store(true);
  if (const posix::WakeEvent* wake = gWinchWake.load()) wake->Wake();
}

// ---- colours ----------------------------------------------------------------
constexpr short kCursesOf[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

enum class Palette { kNone, kEight, kSixteen };

// How long a stop waits for the renderer to let go of the terminal. A live
// terminal takes a frame in milliseconds; the program's end must not wait
// for one that takes nothing.
constexpr auto kLetGoLimit = std::chrono::milliseconds(500);
// Keys read in one pass: a stop or a resize is seen between passes, however
// fast keys come.
constexpr int kKeysPerPass = 256;

class Renderer {
 public:
  // note: a line for the sysop even on success.
  bool Start(TerminalChoice choice, bool callerOnStdio, std::string& why, std::string& note);
  // What the sysop should know about the run, said once the terminal is
  // given back.
  std::vector<std::string> Stop();
  void Wake() {
    if (!dirty_.exchange(true, std::memory_order_acq_rel)) Signal();
  }
  void Bell() {
    bell_.store(true);
    Signal();
  }
  RendererCounts Counts() const {
    return {passes_.load(std::memory_order_relaxed), frames_.load(std::memory_order_relaxed)};
  }

 private:
  void Signal() { wake_->Wake(); }
  void UseLocaleCharset();
  void WatchResizes();
  void StopWatchingResizes();
  bool TakeScreen(std::string& why);
  void TakeTypedAhead(const struct termios& before);
  void ChoosePalette();
  void Loop();
  bool ThreadEnded(std::chrono::milliseconds limit);
  void Draw(bool all);
  bool ReadKeys();
  void Deliver(std::vector<BiosKey>& keys) {
    for (const BiosKey& k : keys) DeliverKey(k.ch, k.scan);
    keys.clear();
  }
  void Style(uint8_t attr, attr_t& a, short& pair) const;
  void Resize();
  void NoteSize(int rows, int cols);
  void LeaveLastScreen();

  HostTty tty_;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  SCREEN* screen_ = nullptr;
  int inFd_ = -1;
  // Made once and kept: a late Wake() from another thread must never write
  // into a descriptor number that has been reused.
  std::unique_ptr<posix::WakeEvent> wake_;
  Palette palette_ = Palette::kNone;
  std::thread thread_;
  // Whether the thread is in its loop; it says when it leaves.
  std::mutex threadM_;
  std::condition_variable threadLeft_;
  bool looping_ = false;
  // A renderer that did not stop in time: its thread still holds ncurses
  // and the terminal, and nothing else may touch them.
  bool abandoned_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> dirty_{true};
  std::atomic<bool> bell_{false};
  std::atomic<uint64_t> passes_{0};
  std::atomic<uint64_t> frames_{0};
  std::vector<uint16_t> shown_;
  int shownRows_ = 0;
  int cursorVis_ = -2;
  KeyDecoder decoder_;
  wchar_t glyphs_[256] = {};  // what each code page 437 character is drawn as
  steady_clock::time_point escapeDeadline_{};
  steady_clock::time_point lastFrame_{};
  struct sigaction oldWinch_ {};
  // The smallest terminal seen that could not show the whole screen, as
  // columns and rows; 0 while none was.
  int smallCols_ = 0, smallRows_ = 0;
};

void Renderer::Style(uint8_t attr, attr_t& a, short& pair) const {
  a = A_NORMAL;
  pair = 0;
  if (BiosMode() == 7) {
    // Monochrome: underline, intensity, reverse and blink from the MDA's rules.
    uint8_t fg = attr & 7, bg = (attr >> 4) & 7;
    if (bg == 7 && fg == 0) a |= A_REVERSE;
    else if (fg == 1) a |= A_UNDERLINE;
    if (attr & 8) a |= A_BOLD;
    if (attr & 0x80) a |= A_BLINK;
    if (fg == 0 && bg == 0) a |= A_INVIS;
    return;
  }
  int fg = attr & 15, bg = (attr >> 4) & 7;
  if (attr & 0x80) a |= A_BLINK;
  switch (palette_) {
    case Palette::kSixteen: pair = static_cast<short>(1 + bg * 16 + fg); break;
    case Palette::kEight:
      pair = static_cast<short>(bg * 8 + ((fg & 7) ^ 7));  // pair 0: light grey on black
      if (fg & 8) a |= A_BOLD;
      break;
    case Palette::kNone:
      if (fg & 8) a |= A_BOLD;
      if (bg != 0) a |= A_REVERSE;
      break;
  }
}

bool Renderer::Start(TerminalChoice choice, bool callerOnStdio, std::string& why, std::string& note) {
  if (abandoned_) {
    if (!ThreadEnded(std::chrono::milliseconds(0))) {
      why = "the terminal of the last run was never let go";
      return false;
    }
    // It got there in the end: what it held can go now.
    delscreen(screen_);
    screen_ = nullptr;
    CloseHostTty(tty_);
    abandoned_ = false;
  }
  if (!OpenHostTty(choice, callerOnStdio, tty_, why, note)) return false;
  in_ = tty_.in;
  out_ = tty_.out;
  inFd_ = fileno(in_);
  UseLocaleCharset();
  // What the crash path gives the terminal back: its modes before ncurses.
  tcgetattr(fileno(out_), &gEmergency.saved);
  struct termios inBefore {};
  const bool inModes = tcgetattr(inFd_, &inBefore) == 0;
  WatchResizes();
  if (!TakeScreen(why)) {
    StopWatchingResizes();
    CloseHostTty(tty_);
    return false;
  }
  if (inModes) TakeTypedAhead(inBefore);
  ChoosePalette();
  ArmCrashRestore(fileno(out_));
  stop_ = false;
  dirty_ = true;
  smallCols_ = smallRows_ = 0;
  NoteSize(LINES, COLS);
  looping_ = true;
  thread_ = std::thread([this] {
    Loop();
    std::lock_guard<std::mutex> g(threadM_);
    looping_ = false;
    threadLeft_.notify_all();
  });
  return true;
}

bool Renderer::ThreadEnded(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(threadM_);
  return threadLeft_.wait_for(g, limit, [this] { return !looping_; });
}

// The terminal speaks the locale's character set: it is given the glyphs
// that set has and ASCII stand-ins for the rest, and its keys are read in
// it.
void Renderer::UseLocaleCharset() {
  std::setlocale(LC_CTYPE, "");
  LocaleGlyphs(glyphs_);
  decoder_.SetCharset(CurrentLocaleCharset());
}

void Renderer::WatchResizes() {
  if (!wake_) wake_ = std::make_unique<posix::WakeEvent>();
  gWinchWake.store(wake_.get());
  struct sigaction sa {};
  sa.sa_handler = OnWinch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &oldWinch_);
}

void Renderer::StopWatchingResizes() {
  sigaction(SIGWINCH, &oldWinch_, nullptr);
  gWinchWake.store(nullptr);
}

// ncurses on the terminal, in the modes a full-screen program that reads
// every key as it comes needs.
bool Renderer::TakeScreen(std::string& why) {
  set_escdelay(kEscapeDelayMs);
  screen_ = newterm(tty_.profile.c_str(), out_, in_);
  if (!screen_) {
    why = "TERM=" + tty_.profile + " cannot be set up";
    return false;
  }
  set_term(screen_);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  idlok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  meta(stdscr, TRUE);
  return true;
}

// Keys typed before ncurses had the terminal went through its line
// discipline in the modes it had then. A cooked terminal (icrnl, its
// default) made the Enter key's CR a LF, which would reach the door as
// Ctrl-J; so what was waiting when the terminal became raw is read here,
// first and in order, with each LF read as the CR it was typed as. (A LF
// typed as Ctrl-J looked the same, and Enter is what a typist presses.)
// What the line editing itself took, an erase or a kill key, is gone
// before the program could see it.
void Renderer::TakeTypedAhead(const struct termios& before) {
  if (!(before.c_iflag & ICRNL) || (before.c_iflag & INLCR)) return;
  int waiting = 0;
  if (ioctl(inFd_, FIONREAD, &waiting) != 0 || waiting <= 0) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(waiting));
  struct pollfd p = {inFd_, POLLIN, 0};
  if (poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return;
  const ssize_t n = read(inFd_, bytes.data(), bytes.size());
  if (n <= 0) return;
  bytes.resize(static_cast<size_t>(n));
  std::vector<BiosKey> keys;
  for (uint8_t b : bytes) decoder_.Byte(b == '\n' ? '\r' : b, keys);
  if (decoder_.Pending()) escapeDeadline_ = steady_clock::now() + std::chrono::milliseconds(kEscapeDelayMs);
  Deliver(keys);
}

// Sixteen colours on eight backgrounds where the terminal has the pairs;
// eight, with bold for the bright ones, where it has fewer; attributes only
// where it has none.
void Renderer::ChoosePalette() {
  palette_ = Palette::kNone;
  if (has_colors()) {
    start_color();
    if (COLORS >= 16 && COLOR_PAIRS >= 129) {
      palette_ = Palette::kSixteen;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg)
          init_pair(static_cast<short>(1 + bg * 16 + fg), static_cast<short>(kCursesOf[fg & 7] + (fg & 8)),
                    kCursesOf[bg]);
    } else if (COLOR_PAIRS >= 64) {
      palette_ = Palette::kEight;
      assume_default_colors(COLOR_WHITE, COLOR_BLACK);
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg) {
          short p = static_cast<short>(bg * 8 + (fg ^ 7));
          if (p != 0) init_pair(p, kCursesOf[fg], kCursesOf[bg]);
        }
    }
  }
}

std::vector<std::string> Renderer::Stop() {
  stop_ = true;
  Signal();
  std::vector<std::string> notes;
  if (!ThreadEnded(kLetGoLimit)) {
    // Stuck in a write to a terminal that takes nothing: the terminal gets
    // its modes back now, and the thread keeps ncurses and the descriptors
    // it is using until it gets out, if ever.
    thread_.detach();
    abandoned_ = true;
    EmergencyRestore();
    DisarmCrashRestore();
    StopWatchingResizes();
    // Said where it can be read: on the same terminal, the line would wait
    // behind the frame that never got out.
    struct stat err, term;
    const bool sameTerminal = fstat(STDERR_FILENO, &err) == 0 && fstat(fileno(out_), &term) == 0 &&
                              S_ISCHR(err.st_mode) && err.st_rdev == term.st_rdev;
    if (!sameTerminal)
      notes.push_back("local console: the terminal took no more output; given back without the last screen");
    return notes;
  }
  thread_.join();
  DisarmCrashRestore();
  LeaveLastScreen();
  delscreen(screen_);
  screen_ = nullptr;
  StopWatchingResizes();
  CloseHostTty(tty_);
  in_ = out_ = nullptr;
  shown_.clear();
  cursorVis_ = -2;
  if (smallCols_ > 0)
    notes.push_back("local console: the terminal was smaller than the door's " + std::to_string(kColumns) + "x" +
                    std::to_string(Rows()) + " screen (down to " + std::to_string(smallCols_) + "x" +
                    std::to_string(smallRows_) + "); what did not fit was not shown");
  return notes;
}

namespace {

// The rows and columns of video memory that show something: a character
// other than a blank, or a background other than black.
bool Shows(uint16_t cell) {
  uint8_t ch = static_cast<uint8_t>(cell), attr = static_cast<uint8_t>(cell >> 8);
  bool blank = ch == 0x00 || ch == 0x20 || ch == 0xFF;
  return !blank || (attr & 0x70) != 0;
}

uint16_t DisplayedCell(int row, int col) {  // 0-based
  return ReadWord(DisplayedSegment(), static_cast<uint32_t>(row * kColumns + col) * 2);
}

int LastRowShown() {
  for (int r = Rows() - 1; r >= 0; --r)
    for (int c = 0; c < kColumns; ++c)
      if (Shows(DisplayedCell(r, c))) return r;
  return -1;
}

int LastColumnShown(int row) {
  for (int c = kColumns - 1; c >= 0; --c)
    if (Shows(DisplayedCell(row, c))) return c;
  return -1;
}

// vid_puts writes through a function without a context.
std::string* gOut = nullptr;
int PutToString(int c) {
  gOut->push_back(static_cast<char>(c));
  return c;
}

}  // namespace

void Renderer::LeaveLastScreen() {
  int last = LastRowShown();
  const char* rmcup = StringCapability("rmcup");
  std::string out;
  gOut = &out;
  if (!rmcup) {
    // What was drawn stays: draw what the last frame may have missed, then
    // put the cursor below it once ncurses has let go of the terminal.
    Draw(false);
    endwin();
    int row = std::min(last + 1, LINES - 1);
    if (const char* cup = StringCapability("cup")) tputs(tiparm(cup, row, 0), 1, PutToString);
    if (last + 1 > row) out += "\r\n";
  } else {
    // The alternate screen is gone: write the last screen out again, row by
    // row, on the terminal's own screen, where it stays.
    endwin();
    attr_t shownAttr = A_NORMAL;
    short shownPair = 0;
    for (int r = 0; r <= last; ++r) {
      for (int c = 0, end = LastColumnShown(r); c <= end; ++c) {
        uint16_t cell = DisplayedCell(r, c);
        attr_t a;
        short pair;
        Style(static_cast<uint8_t>(cell >> 8), a, pair);
        if (a != shownAttr || pair != shownPair) {
          vid_puts(a, pair, nullptr, PutToString);
          shownAttr = a;
          shownPair = pair;
        }
        char mb[MB_LEN_MAX];
        std::mbstate_t state{};
        size_t n = std::wcrtomb(mb, glyphs_[static_cast<uint8_t>(cell)], &state);
        out.append(n == static_cast<size_t>(-1) ? "?" : std::string(mb, n));
      }
      // Reset before the line end, or a terminal paints the new line in the
      // background colour.
      if (shownAttr != A_NORMAL || shownPair != 0) {
        vid_puts(A_NORMAL, 0, nullptr, PutToString);
        shownAttr = A_NORMAL;
        shownPair = 0;
      }
      out += "\r\n";
    }
  }
  if (const char* sgr0 = StringCapability("sgr0")) tputs(sgr0, 1, PutToString);
  gOut = nullptr;
  std::fflush(out_);
  pc::posix::WriteAll(fileno(out_), out.data(), out.size());
}

// resize_term, not resizeterm: resizeterm also queues a KEY_RESIZE for the
// program to read, on every call and whether or not the size changed, so
// that answering that key with a resize would read another for ever.
void Renderer::Resize() {
  struct winsize ws;
  if (ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    resize_term(ws.ws_row, ws.ws_col);
    NoteSize(ws.ws_row, ws.ws_col);
  }
  clearok(curscr, TRUE);
  shown_.clear();
}

void Renderer::NoteSize(int rows, int cols) {
  if (rows >= Rows() && cols >= kColumns) return;
  smallCols_ = smallCols_ == 0 ? cols : std::min(smallCols_, cols);
  smallRows_ = smallRows_ == 0 ? rows : std::min(smallRows_, rows);
}

void Renderer::Draw(bool all) {
  int rows = Rows();
  const size_t cells = static_cast<size_t>(rows) * kColumns;
  if (all || shownRows_ != rows || shown_.size() != cells) {
    shown_.assign(cells, 0xFFFF);
    shownRows_ = rows;
    erase();
  }
  uint16_t segment = DisplayedSegment();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const size_t at = static_cast<size_t>(r) * kColumns + static_cast<size_t>(c);
      uint16_t cell = ReadWord(segment, static_cast<uint32_t>(at * 2));
      uint16_t& was = shown_[at];
      if (cell == was) continue;
      was = cell;
      attr_t a;
      short pair;
      Style(static_cast<uint8_t>(cell >> 8), a, pair);
      wchar_t glyph[2] = {glyphs_[cell & 0xFF], 0};
      cchar_t cc;
      setcchar(&cc, glyph, a, pair, nullptr);
      mvadd_wch(r, c, &cc);
    }
  }
  uint8_t start, end;
  int row, col;
  GetCursor(start, end, row, col);
  bool hidden = (start & 0x20) || start > end || row >= rows || col >= kColumns || row >= LINES || col >= COLS;
  int vis = hidden ? 0 : (end - start >= 4 ? 2 : 1);
  if (vis != cursorVis_) {
    curs_set(vis);
    cursorVis_ = vis;
  }
  if (!hidden) move(row, col);
  refresh();
}

// True when keys may be left for another pass.
bool Renderer::ReadKeys() {
  std::vector<BiosKey> keys;
  bool resized = false;
  int read = 0;
  // Bytes, not ncurses' wide characters: the decoder reads them in the
  // locale's character set and keeps bytes that are none (8-bit meta) from
  // holding up the keys after them.
  for (; read < kKeysPerPass; ++read) {
    int r = getch();
    if (r == ERR) break;
    if (r == KEY_RESIZE) {
      resized = true;  // ncurses saw a new size: taken once, after the keys
    } else if (r >= KEY_MIN) {
      decoder_.CursesKey(r, keys);
    } else {
      decoder_.Byte(static_cast<uint8_t>(r), keys);
    }
  }
  if (resized) {
    Resize();
    dirty_ = true;
  }
  if (decoder_.Pending()) escapeDeadline_ = steady_clock::now() + std::chrono::milliseconds(kEscapeDelayMs);
  Deliver(keys);
  return read == kKeysPerPass;
}

void Renderer::Loop() {
  std::vector<BiosKey> keys;
  bool moreKeys = false;  // ncurses may hold keys that poll cannot see
  while (!stop_.load()) {
    auto now = steady_clock::now();
    int timeout = moreKeys ? 0 : -1;
    if (dirty_.load() && timeout != 0) timeout = PollMillisUntil(lastFrame_ + kFrameInterval, now);
    if (decoder_.Pending()) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(escapeDeadline_ - now).count() + 1;
      int t = wait > 0 ? static_cast<int>(wait) : 0;
      timeout = timeout < 0 ? t : std::min(timeout, t);
    }
    struct pollfd fds[2] = {{inFd_, POLLIN, 0}, {wake_->fd(), POLLIN, 0}};
    int n = poll(fds, 2, timeout);
    passes_.fetch_add(1, std::memory_order_relaxed);
    if (n < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) wake_->Drain();
    if (stop_.load()) break;
    if (gResized.exchange(false)) {
      Resize();
      dirty_ = true;
    }
    moreKeys = (fds[0].revents & POLLIN || moreKeys) && ReadKeys();
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) inFd_ = -1;  // the terminal went away: draw only
    if (decoder_.Pending() && steady_clock::now() >= escapeDeadline_) {
      decoder_.Timeout(keys);
      Deliver(keys);
    }
    if (bell_.exchange(false)) beep();
    now = steady_clock::now();
    if (dirty_.load() && now >= lastFrame_ + kFrameInterval) {
      dirty_.store(false);
      Draw(false);
      lastFrame_ = now;
      frames_.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

std::mutex gMutex;
// One renderer for the life of the process, never freed: other threads may
// still mark the screen dirty while it stops.
Renderer* gRenderer = new Renderer;
std::atomic<Renderer*> gLive{nullptr};
bool gAtExit = false;

}  // namespace

std::vector<std::string> StartTerminal(TerminalChoice choice, bool callerOnStdio) {
  std::lock_guard<std::mutex> g(gMutex);
  if (gLive.load()) return {};
  std::string why, note;
  if (!gRenderer->Start(choice, callerOnStdio, why, note)) return {"local console: " + why + "; running headless"};
  gLive.store(gRenderer);
  if (!gAtExit) {
    // A program that leaves through exit() still gets its terminal back.
    std::atexit([] { (void)StopTerminal(); });
    gAtExit = true;
  }
  if (note.empty()) return {};
  return {"local console: " + note};
}

std::vector<std::string> StopTerminal() {
  std::lock_guard<std::mutex> g(gMutex);
  if (!gLive.load()) return {};
  gLive.store(nullptr);
  return gRenderer->Stop();
}

void ReleaseTerminalNow() { EmergencyRestore(); }

bool TerminalRunning() { return gLive.load() != nullptr; }

void TerminalWake() {
  if (Renderer* r = gLive.load(std::memory_order_acquire)) r->Wake();
}

RendererCounts TerminalCounts() { return gRenderer->Counts(); }

int PollMillisUntil(steady_clock::time_point until, steady_clock::time_point now) {
  if (until <= now) return 0;
  // Rounded up: a poll for the truncated count would return early, up to a
  // millisecond before the time, and again at once until it came.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<int64_t>(ms, INT32_MAX));
}

void TerminalBeep() {
  if (Renderer* r = gLive.load(std::memory_order_acquire)) r->Bell();
}

}  // namespace pc::screen
