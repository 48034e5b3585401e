/*
 * Plays one planned session against a real door process and judges what it leaves behind. Start
 * builds the node, the caller and the door; the script then mixes actions, which drive the caller
 * or the sysop, with waits, which throw StepFailed when something does not show in time. The
 * actions also record what they should change, in flags_, time_, ansi_ and the capture counters.
 * Finish comes last: it waits for the door to end, compares its traces with those expectations and
 * lists each difference as an anomaly.
 */
#include "bench/soaker/run.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "bench/whole/processes.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/door_run.h"
#include "tests/e2e/themes.h"
#include "tests/support/console_viewer.h"

namespace soak {

namespace {

using namespace std::chrono_literals;
using e2e::kPatience;

// Fields of the door information record the door may change.
constexpr int kTimeAllowance = 368;
constexpr int kChatFlag = 737;
constexpr int kCarrierLostFlag = 740;
constexpr int kSFlag = 754;
constexpr int kCFlag = 755;
constexpr int kStatusBarFlag = 756;
constexpr int kCaptureFlag = 757;
constexpr int kFFlag = 758;
constexpr int kPagedFlag = 760;
// Start copies the first value of each of these into flags_, and CheckRecord hands them all over
// as the expected bytes. A flag missing here would make flags_.at() throw.
constexpr int kFlags[] = {kChatFlag,      kCarrierLostFlag, kSFlag, kCFlag,
                          kStatusBarFlag, kCaptureFlag,     kFFlag, kPagedFlag};

// A door notices a lost carrier at its next poll, or at the next step of a
// countdown and the tune's fade; far less than this even on a loaded
// machine, and far less than a page that plays out.
constexpr auto kHangUpNoticed = 10s;

// Where the capture file's Ctrl-Z is looked for when it is opened again.
constexpr size_t kCaptureTail = 128;

// Beyond this a door's resident memory grew by more than a session can
// explain: its buffers are fixed, and a flood must back up in the kernel.
constexpr double kGrowthLimitKb = 4096;

// Macro 20 (Ctrl-F10) is the soak's own, the text a fence the caller sees.
constexpr int kFenceMacro = 20;
const char kFenceText[] = "{sysop}";

// Indexed by the operator's number less one, so with 3 operators the last line of the menu is
// Carol's.
const char* const kHandles[] = {"Alice", "Bob", "Carol", "Dave", "Eve"};

const e2e::ThemeGeometry& Theme(const std::string& program) {
  for (const e2e::ThemeGeometry& t : e2e::Themes())
    if (t.program == program) return t;
  throw std::invalid_argument("no geometry for " + program);
}

// Makes received bytes printable, so that an escape sequence in a message does not act on the
// reader's terminal: ESC becomes \x1B. The loop takes unsigned chars because a negative one would
// print as more than two digits.
std::string Shown(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127) s += static_cast<char>(c);
    else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      s += b;
    }
  }
  return s;
}

// The file as the door finds it when it opens the capture again: cut before
// the first Ctrl-Z of its last 128 bytes.
std::string CutAtCtrlZ(const std::string& file) {
  // In a file of 300 bytes the search starts at 172: a Ctrl-Z at 100 stays as ordinary content,
  // while one at 200 cuts the file to 200 bytes.
  const size_t from = file.size() > kCaptureTail ? file.size() - kCaptureTail : 0;
  const size_t z = file.find('\x1a', from);
  return z == std::string::npos ? file : file.substr(0, z);
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool EndsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// Waits for the process to end without polling for it: its pidfd becomes
// readable when it exits. False at the limit.
bool AwaitExit(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;  // gone already, or no pidfds: the caller looks itself
  struct pollfd p {
    fd, POLLIN, 0
  };
  int r;
  // A signal may interrupt poll without the process having ended, so EINTR goes round again
  // instead of counting as the limit.
  do r = poll(&p, 1, static_cast<int>(limit.count()));
  while (r < 0 && errno == EINTR);
  close(fd);
  return r > 0;
}

// Sorted because a directory lists its entries in no fixed order. One that cannot be read gives an
// empty list instead of an exception.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// The generator starts from the plan's own choices, so a repeated session makes the same picks.
// The page.ini made here stands unless the script calls PageIni before Start.
Run::Run(const Plan& plan) : plan_(plan), rng_(plan.choices) {
  pageIni_ = e2e::PageIni("secret", "3", std::to_string(plan.operators));
}

// The order matters: the line is hung up while the door may still be running, and the caller
// object goes last because the door was started with a pointer to it.
Run::~Run() {
  viewer_.reset();
  if (caller_) caller_->HangUp();
  door_.reset();
  caller_.reset();
}

// Both ends are included: Pick(2, 5) adds 0 to 3 to 2. hi must not be below lo, since lo - 1 would
// make the divisor zero.
int Run::Pick(int lo, int hi) { return lo + static_cast<int>(rng_() % static_cast<uint64_t>(hi - lo + 1)); }

// Field and value are stored as neighbours, the way the node takes them. Start reads the list
// once, so a later call has no effect.
void Run::Init(const std::string& field, const std::string& value) {
  init_.push_back(field);
  init_.push_back(value);
}

void Run::PageIni(const std::string& password, const std::string& seconds, const std::string& count) {
  pageIni_ = e2e::PageIni(password, seconds, count);
}

void Run::SeedCapture(const std::string& bytes) { seed_ = bytes; }

bool Run::CFlag() const { return flags_.at(kCFlag) != 0; }
bool Run::StatusBar() const { return flags_.at(kStatusBarFlag) != 0; }
int Run::ChoiceCol() const { return Theme(plan_.program).choiceCol; }
int Run::ChoiceRow() const { return Theme(plan_.program).ChoiceRow(plan_.operators); }
int Run::PromptRow() const { return Theme(plan_.program).PromptRow(plan_.operators); }
int Run::ExitRow() const { return Theme(plan_.program).ExitRow(plan_.operators); }

// Runs once, after Init, PageIni and SeedCapture. The node's files are all written before the door
// starts, and the first expectations are read from the record as it stood then.
void Run::Start() {
  std::vector<std::string> fields = {
      "--local", "0", "--baud", std::to_string(plan_.baud), "--graphics", plan_.plain ? "ASC" : "ANS"};
  // A --capture given by the script wins over the one the plan drew.
  if (plan_.capture && std::find(init_.begin(), init_.end(), "--capture") == init_.end()) {
    fields.push_back("--capture");
    fields.push_back("1");
  }
  fields.push_back("--macro" + std::to_string(kFenceMacro));
  fields.push_back(kFenceText);
  fields.insert(fields.end(), init_.begin(), init_.end());
  node_ = std::make_unique<e2e::Node>(fields);
  node_->WritePageIni(pageIni_);
  // Every operator's tune is there: the sample tunes under page.ini's names.
  for (int i = 1; i <= 5; ++i)
    node_->WriteFile("TUNES/OP" + std::to_string(i) + ".HSC",
                     node_->ReadFile("TUNES/TUNE" + std::to_string((i - 1) % 3 + 1) + ".HSC"));
  // Without a seed no file is written, which CheckCapture tells apart from a seed that is empty.
  if (seed_) node_->WriteFile("CAPTURE/VRCAP1.CAP", *seed_);
  for (int f : kFlags) flags_[f] = node_->initialDoorInfo.at(static_cast<size_t>(f));
  time_ = e2e::Int32At(node_->initialDoorInfo, kTimeAllowance);
  // Read from the record rather than the plan, as the script may have set the field itself.
  captureAtStart_ = flags_[kCaptureFlag] != 0;
  ansi_ = !plan_.plain;

  caller_ = std::make_unique<e2e::Caller>(plan_.line, plan_.charset);
  e2e::DoorOptions o;
  o.program = plan_.program;
  o.caller = caller_.get();
  o.sysopPty = plan_.console == Console::kPty;
  o.env.push_back("VIREO_CLOCK_RATE=" + std::to_string(plan_.scenario->clockRate));
  o.env.push_back("VIREO_COM1=" + caller_->LineSetting() + (plan_.paced ? "" : ",pace=off"));
  if (plan_.console == Console::kSocket) {
    consolePath_ = node_->Path("console.sock");
    o.env.push_back("VIREO_CONSOLE=socket:" + consolePath_);
  }
  // Taken before the door is created, so the measured time is never shorter than the door's own
  // run; the lower limit in CheckRecord rests on that.
  started_ = std::chrono::steady_clock::now();
  door_ = std::make_unique<e2e::Door>(*node_, o);
  if (!caller_->Connect([this] { return door_->Stderr(); }))
    throw StepFailed("the caller could not connect on " + caller_->LineSetting());
  if (plan_.console == Console::kSocket) {
    // The door serves its console soon after it starts, unless it ends
    // first (a menu with no operators).
    const bool attached = e2e::WaitUntil([this] {
      viewer_ = std::make_unique<test_support::ConsoleViewer>(consolePath_);
      return viewer_->Connected() || !door_->Running();
    });
    // The wait also succeeds when the door has already ended, so this throws only for a running
    // door that takes no viewer.
    if (!attached) throw StepFailed("no viewer could attach to " + consolePath_);
    if (viewer_->Connected() && !viewer_->WaitScreen(kPatience) && !viewer_->Closed())
      throw StepFailed("the console's viewer never got a screen");
    // A viewer that came as the door ended was never taken in: no viewer.
    if (!viewer_->Connected() || viewer_->Screen().empty()) viewer_.reset();
  }
}

// ---- waits --------------------------------------------------------------------

void Run::Mark() { mark_ = caller_->ReceivedSize(); }

// Looks only at bytes received since the last Mark, so an earlier screen cannot satisfy it. Waits
// do not move the mark: two after one action search the same bytes and say nothing about their
// order.
void Run::Wait(const std::string& text, const std::string& what) {
  if (!caller_->WaitFor(text, kPatience, mark_)) throw StepFailed("the caller never saw " + what);
}

// The last operator's line followed directly by the move to the choice field shows that the menu
// is complete. The first visit also takes the starting sample, so the growth check leaves out what
// the door needed to get this far.
void Run::AtMenu() {
  const e2e::ThemeGeometry& t = Theme(plan_.program);
  const int n = plan_.operators;
  Wait(std::string("Desk of ") + kHandles[n - 1] + "\r\n" + e2e::CursorTo(t.ChoiceRow(n), t.choiceCol), "the menu");
  if (!start_.valid) start_ = Take();
}

void Run::AtPassword() { Wait(e2e::CursorTo(PromptRow(), 48), "the password prompt"); }
void Run::AtReason() { Wait(e2e::CursorTo(PromptRow(), 46), "the reason prompt"); }

// The spelling is the one looked for in the door's output; correcting it here alone would make the
// wait fail. Once the countdown is seen, the record is expected to carry the paged flag.
void Run::InCountdown() {
  Wait("Secs Reamaining", "the countdown");
  paged_ = true;
  flags_[kPagedFlag] = 1;
}

void Run::Shows(const std::string& text) { Wait(text, "\"" + Shown(text) + "\""); }

// A session without a console fails the step, so a script cannot pass on something nobody could
// have seen.
void Run::SysopSees(const std::string& text) {
  bool seen = false;
  switch (plan_.console) {
    case Console::kPty: seen = door_->WaitForConsole(text); break;
    case Console::kSocket: seen = viewer_->Shows(text, kPatience); break;
    case Console::kNone: throw StepFailed("the session has no sysop to see \"" + text + "\"");
  }
  if (!seen) throw StepFailed("the sysop's console never showed \"" + text + "\"");
}

void Run::StatusFlags() {
  // Upper case means on and lower case off. With ANSI and the C flag on and the rest off, the text
  // is "Flags:[AsCqf-]".
  auto letter = [](bool on, char c) { return on ? c : static_cast<char>(c - 'A' + 'a'); };
  std::string f = "Flags:[";
  f += letter(ansi_, 'A');
  f += letter(flags_[kSFlag], 'S');
  f += letter(flags_[kCFlag], 'C');
  f += letter(flags_[kCaptureFlag], 'Q');
  f += letter(flags_[kFFlag], 'F');
  SysopSees(f + "-]");
}

// Ctrl-F10 makes the door send the fence text to the caller. The count goes up by one with each
// call, so a fence received earlier cannot stand in for this one.
void Run::SysopKeysTaken() {
  Press(key::CtrlF(kFenceMacro - 10));
  if (!caller_->WaitForCount(kFenceText, static_cast<size_t>(++fences_)))
    throw StepFailed("the caller never received the sysop's macro " + std::to_string(kFenceMacro));
}

void Run::StatusBarGone() {
  auto gone = [this] {
    const std::string screen = plan_.console == Console::kSocket ? viewer_->Screen() : [this] {
      std::string all;
      // The line break after each row keeps the end of one row and the start of the next from
      // forming the searched text together.
      for (const std::string& row : door_->Console()) all += row + "\n";
      return all;
    }();
    return screen.find("Flags:[") == std::string::npos;
  };
  if (plan_.console == Console::kNone) throw StepFailed("the session has no sysop to see the status bar go");
  if (!e2e::WaitUntil(gone)) throw StepFailed("the status bar never went from the sysop's console");
}

// Each pass waits for one byte more than were seen, and silence for the whole period ends the
// loop. A line closed by the door counts as quiet, and the deadline stops a door that keeps
// sending.
void Run::Quiet(std::chrono::milliseconds quiet) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (size_t seen = caller_->ReceivedSize(); caller_->WaitForMore(seen, quiet); seen = caller_->ReceivedSize()) {
    if (caller_->ClosedByDoor()) return;
    if (std::chrono::steady_clock::now() >= deadline) throw StepFailed("the line never went quiet");
  }
}

// ---- actions ------------------------------------------------------------------

void Run::Type(const std::string& keys) {
  // The mark is set before sending, so even an immediate answer lies behind it.
  Mark();
  lastAction_ = "the caller typed \"" + Shown(keys.substr(0, 40)) + "\"";
  caller_->Send(keys);
}

// The choice is remembered because CheckConsole later expects the page event to name this
// operator.
void Run::Choose(int op) {
  chosen_ = op;
  Type(std::to_string(op));
}

// Sends the key and nothing else. Keys that change the record or the session go through Press,
// which keeps the expectations in step.
void Run::Sysop(const Key& k) {
  switch (plan_.console) {
    case Console::kPty: door_->SysopKeys(k.xterm); break;
    case Console::kSocket: viewer_->Key(k.ch, k.scan); break;
    case Console::kNone: throw StepFailed("the session has no sysop to press " + k.name);
  }
}

// Notes what the key should do and then sends it. The effects are chosen by the key's name, so
// renaming a key in the key functions would silently drop its effect here.
void Run::Press(const Key& k) {
  Mark();
  lastAction_ = "the sysop pressed " + k.name;
  auto toggle = [this](int offset) { flags_[offset] = flags_[offset] ? 0 : 1; };
  const std::string& n = k.name;
  if (n == "Alt-S") toggle(kSFlag);
  else if (n == "Alt-F") toggle(kFFlag);
  else if (n == "Alt-C") toggle(kCFlag);
  else if (n == "Alt-A") ansi_ = !ansi_;
  else if (n == "F10") toggle(kStatusBarFlag);
  else if (n == "PgUp") time_ += 300;
  else if (n == "PgDn") time_ -= 300;
  else if (n == "Alt-Q") {
    toggle(kCaptureFlag);
    // Counted besides the flag, since two presses leave the flag as it was but still leave a gap
    // in the capture file.
    ++captureToggles_;
  } else if (n == "F1" || (n == "Esc" && inChat_)) {
    inChat_ = !inChat_;
    if (inChat_) {
      // Opening the chat sets the chat flag and clears the paged one. Leaving it changes neither,
      // so the record is still expected to show that there was a chat.
      flags_[kChatFlag] = 1;
      flags_[kPagedFlag] = 0;
    }
  } else if (n == "Alt-X" || n == "Alt-H") {
    // These keys can end the door, so its resources are sampled while the process is still there.
    SampleEnd();
  }
  Sysop(k);
}

// Goes through Sysop, not Press, so typed text neither moves the mark nor replaces the last
// action.
void Run::SysopTypes(const std::string& text) {
  for (char c : text) Sysop(c == '\r' ? key::Enter() : key::Plain(c));
}

void Run::ResizeConsole(int rows, int cols) {
  if (plan_.console != Console::kPty) throw StepFailed("the session has no terminal to resize");
  lastAction_ = "the sysop's terminal was resized to " + std::to_string(cols) + "x" + std::to_string(rows);
  // Stays set once any size was too small, even if the terminal grows again; CheckStderr then
  // accepts the door's line about it.
  smallerConsole_ |= rows < 25 || cols < 80;
  door_->ResizeTerminal(rows, cols);
}

void Run::HangUp() {
  // Sampled before the line drops, as the door may be gone at any moment afterwards.
  SampleEnd();
  caller_->HangUp();
  lastAction_ = "the caller hung up";
  hungUp_ = true;
  hungUpAt_ = std::chrono::steady_clock::now();
  flags_[kCarrierLostFlag] = 1;
}

// The word enum is needed because the member function Flood hides the type of the same name inside
// the class.
std::string Run::Alphabet(enum Flood kind) const {
  std::string a;
  switch (kind) {
    case Flood::kNoKeys:
      for (char c = 'a'; c <= 'z'; ++c) a += c;
      a += "  .,;!?";
      // Byte 0xFF is telnet's IAC, escaped both ways; a UTF-8 line would
      // take it for a broken character.
      if (plan_.charset == e2e::LineCharset::kCp437) a += '\xff';
      break;
    case Flood::kWords: a = "the quick brown fox jumps over a lazy dog "; break;
    case Flood::kAny:
      for (int c = 1; c < 127; ++c)
        if (c != 0x11 && c != 0x13) a += static_cast<char>(c);  // a pty line's XON and XOFF
      break;
  }
  return a;
}

void Run::Flood(size_t bytes, enum Flood kind) {
  const std::string a = Alphabet(kind);
  std::string flood;
  flood.reserve(bytes);
  // Drawn from the session's generator, so a repeated session floods with the same bytes.
  for (size_t i = 0; i < bytes; ++i) flood += a[rng_() % a.size()];
  Mark();
  lastAction_ = "the caller flooded " + std::to_string(bytes) + " bytes";
  caller_->Send(flood);
}

// Gives the door up to five Enters, each after the line has gone quiet, and returns how many it
// took. The first is allowed 30 seconds and the others 5, so a slow answer is not met with a
// second Enter too soon.
int Run::EnterUntilDone(const std::function<bool()>& done) {
  for (int attempt = 1; attempt <= 5; ++attempt) {
    Quiet(kQuietBeforeEnter);
    Type("\r");
    if (e2e::WaitUntil(done, attempt == 1 ? 30s : 5s)) return attempt;
  }
  throw StepFailed("the door never took the caller's Enter");
}

bool Run::DoorEnds(std::chrono::milliseconds limit) {
  // The result is not used, because AwaitExit also returns false when it could not watch the
  // process at all. Whether the door still runs is settled by the check below.
  AwaitExit(door_->Pid(), limit);
  return e2e::WaitUntil([this] { return !door_->Running(); }, 100ms);
}

int Run::EnterUntilEnd() {
  SampleEnd();
  return EnterUntilDone([this] { return !door_->Running(); });
}

int Run::EnterUntil(const std::string& text) {
  // The inner wait of 0 ms only looks; EnterUntilDone does the waiting. mark_ is read afresh each
  // time, so only what came after the latest Enter counts.
  return EnterUntilDone([&] { return caller_->WaitFor(text, 0ms, mark_); });
}

void Run::Anomaly(const std::string& what) { seen_.push_back(what); }

void Run::TypedAhead(size_t bytes, double seconds) {
  typedAhead_ = bytes;
  typedAheadSeconds_ = seconds;
}

// For a chat that ends without the sysop's F1 or Esc. Otherwise Press would take the next F1 for
// the end of a chat instead of the start of one.
void Run::ChatEnded() { inChat_ = false; }

void Run::SampleEnd() {
  // The first call wins, so a script may sample early and later calls leave that sample alone.
  // Without a starting sample there is nothing to compare, and none is taken.
  if (!end_.valid && start_.valid) end_ = Take();
}

Sample Run::Take() const {
  Sample s;
  const pid_t pid = door_->Pid();
  const bench::Memory m = bench::MemoryOf(pid);
  s.rssKb = m.rssKb;
  s.pssKb = m.pssKb;
  s.descriptors = bench::OpenDescriptors(pid);
  s.threads = bench::Threads(pid);
  // A process that has already gone cannot give all these figures; its sample stays invalid and
  // CheckGrowth skips the comparison.
  s.valid = s.descriptors >= 0 && s.threads > 0 && s.rssKb > 0;
  return s;
}

// ---- expectations -------------------------------------------------------------

void Run::MustSee(const std::string& text) { mustSee_.push_back(text); }
// These calls only store expectations. They are tested in Finish against everything the caller
// received, so they may be made at any point of the script.
void Run::MustNotSee(const std::string& text) { mustNotSee_.push_back(text); }
void Run::MustCount(const std::string& text, size_t n) { mustCount_.emplace_back(text, n); }
// The largest value asked for holds, in whatever order the calls come.
void Run::UsedAtLeast(int seconds) { usedAtLeast_ = std::max(usedAtLeast_, seconds); }
void Run::TimeUsedUp() { timeUp_ = true; }
void Run::NoDoorExit() { doorExit_ = false; }
void Run::CompareScreens() { compareScreens_ = true; }

// ---- the checks ---------------------------------------------------------------

std::string Run::LineForm(const std::string& doorBytes) const {
  // The capture file holds the door's bytes and the caller holds those of the line, so the file is
  // converted before they are compared. Backspaces are expanded first, while the text is still one
  // byte a character.
  const std::string sent = e2e::ExpandBackspaces(doorBytes);
  return plan_.charset == e2e::LineCharset::kUtf8 ? e2e::Cp437ToUtf8(sent) : sent;
}

// Call once, after the script. An empty failedStep means the script ran to its end; the door then
// gets 60 seconds to finish, and only 5 after a failed step.
Result Run::Finish(const std::string& failedStep) {
  Result r;
  r.plan = plan_;
  if (!failedStep.empty()) r.anomalies.push_back("step failed: " + failedStep);
  r.anomalies.insert(r.anomalies.end(), seen_.begin(), seen_.end());
  if (!door_) {
    if (r.anomalies.empty()) r.anomalies.push_back("the door never started");
    return r;
  }
  // A session ends by itself: the door's own end, never the soak's kill.
  const bool ended = DoorEnds(failedStep.empty() ? 60s : 5s);
  // Measured after the wait for the end, so it covers the door's whole run.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  r.seconds = wall;
  if (!ended) {
    // After a failed step the door is still waiting where the script left it.
    if (failedStep.empty()) {
      std::string screens = "the caller's screen:\n" + caller_->ScreenText();
      if (plan_.console == Console::kPty)
        for (const std::string& row : door_->Console()) screens += "  sysop|" + row + "\n";
      r.anomalies.push_back("the door did not end within a minute after " + lastAction_ + "; killed\n" + screens);
    }
    door_->Wait(0ms);
  } else if (hungUp_ && std::chrono::steady_clock::now() - hungUpAt_ > kHangUpNoticed) {
    r.anomalies.push_back(
        "the door went on for " +
        std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - hungUpAt_).count()) +
        " s after the caller hung up");
  }
  if (ended && door_->ExitCode() != 0) {
    r.anomalies.push_back("exit code " + std::to_string(door_->ExitCode()) + "; stderr: " + Shown(door_->Stderr()));
  }
  if (ended && caller_->Connected() && !hungUp_ && !caller_->WaitClosedByDoor(kPatience))
    r.anomalies.push_back("the line stayed open after the door ended");
  caller_->HangUp();  // what arrived is all that will
  r.bytesToCaller = caller_->ReceivedSize();
  // After a failed step the expectations cover only part of the session, so these four checks
  // would report differences that mean nothing. Stderr and growth are checked in any case.
  if (ended && failedStep.empty()) {
    CheckRecord(r, wall);
    CheckCapture(r);
    CheckTexts(r);
    CheckConsole(r);
  }
  CheckStderr(r);
  if (ended) CheckFiles(r);
  CheckGrowth(r);
  r.start = start_;
  r.end = end_;
  r.typedAhead = typedAhead_;
  r.typedAheadSeconds = typedAheadSeconds_;
  r.passed = r.anomalies.empty();
  return r;
}

// The time left may lie anywhere between two limits, since the exact second is not known. With
// 3600 seconds at the start, a clock rate of 1 and 10.2 seconds on the wall, the lower limit is
// 3600 - 11 - 2 = 3587. The upper one is 3600 less what the script says was used at least.
void Run::CheckRecord(Result& r, double wallSeconds) {
  if (!doorExit_) {
    ::testing::AssertionResult a = e2e::DoorInfoUntouched(*node_);
    if (!a) r.anomalies.push_back(a.message());
    return;
  }
  std::vector<e2e::ByteChange> changes;
  for (const auto& [offset, value] : flags_) changes.push_back({offset, value});
  // The machine's clock runs clockRate times faster; a second more for the
  // tick that divides into seconds unevenly.
  const int rate = plan_.scenario->clockRate;
  const int32_t lo = time_ - static_cast<int32_t>(std::ceil(wallSeconds * rate)) - 2;
  int32_t hi = time_ - usedAtLeast_;
  if (timeUp_) hi = std::min(hi, 0);
  ::testing::AssertionResult a = e2e::DoorInfoWrittenBack(*node_, changes, lo, hi);
  if (!a) r.anomalies.push_back(a.message());
}

// First what an earlier session left must still begin the file. The rest is then compared with
// what the caller received, and how strictly depends on whether capture was on at the start and
// how often it was switched.
void Run::CheckCapture(Result& r) {
  const bool everOn = captureAtStart_ || captureToggles_ > 0;
  const bool exists = node_->Exists("CAPTURE/VRCAP1.CAP");
  const std::string file = node_->Capture();
  if (!everOn) {
    // A seeded file must be unchanged to the byte; without a seed there must be no file at all.
    if (seed_ ? file != *seed_ : exists)
      r.anomalies.push_back("the capture file changed although capture was never on");
    return;
  }
  const std::string before = seed_ ? CutAtCtrlZ(*seed_) : "";
  if (!StartsWith(file, before)) {
    r.anomalies.push_back("the capture file lost what an earlier session left in it: it begins \"" +
                          Shown(file.substr(0, 40)) + "\", not \"" + Shown(before.substr(0, 40)) + "\"");
    return;
  }
  const std::string got = LineForm(file.substr(before.size()));
  const std::string sent = caller_->Received();
  bool ok = false;
  std::string how;
  if (captureAtStart_ && captureToggles_ == 0) {
    how = hungUp_ ? "hold what the caller received, and at most what was sent after the hang-up"
                  : "hold exactly what the caller received";
    // Bytes the door had captured may never have reached a caller who hung up, so the file may
    // then be the longer of the two.
    ok = hungUp_ ? StartsWith(got, sent) : got == sent;
  } else if (captureAtStart_ && captureToggles_ == 1) {
    how = "be the start of what the caller received";
    ok = StartsWith(sent, got);
  } else if (!captureAtStart_ && captureToggles_ == 1) {
    how = "be the end of what the caller received";
    // Every text ends with the empty one, so an empty capture has to be refused separately.
    ok = EndsWith(sent, got) && !got.empty();
  } else if (captureAtStart_ && captureToggles_ == 2) {
    how = "be a start and an end of what the caller received";
    size_t common = 0;
    while (common < got.size() && common < sent.size() && got[common] == sent[common]) ++common;
    // Tries each split of the capture into a start and an end of what was sent. With "abcdef" sent
    // and "abef" captured, two bytes agree at the front, and at k = 2 the remaining "ef" is found
    // at the end. The size test keeps the two pieces from overlapping.
    for (size_t k = 0; k <= common && !ok; ++k) ok = got.size() - k <= sent.size() - k && EndsWith(sent, got.substr(k));
  } else {
    how = "be a part of what the caller received";
    // Capture that started off and was switched on and off again leaves one unbroken stretch.
    ok = sent.find(got) != std::string::npos;
  }
  if (!ok) {
    // Finds the first byte that differs, so the message can show 60 bytes from each side,
    // beginning 20 before that point.
    size_t i = 0;
    while (i < got.size() && i < sent.size() && got[i] == sent[i]) ++i;
    r.anomalies.push_back("the capture file (" + std::to_string(got.size()) + " bytes as sent) should " + how + " (" +
                          std::to_string(sent.size()) + " bytes) and does not; they part at byte " + std::to_string(i) +
                          ": capture \"" + Shown(got.substr(i > 20 ? i - 20 : 0, 60)) + "\", caller \"" +
                          Shown(sent.substr(i > 20 ? i - 20 : 0, 60)) + "\"");
  }
}

void Run::CheckTexts(Result& r) {
  const std::string got = caller_->Received();
  for (const std::string& t : mustSee_)
    if (got.find(t) == std::string::npos) r.anomalies.push_back("the caller never received \"" + Shown(t) + "\"");
  for (const std::string& t : mustNotSee_)
    if (got.find(t) != std::string::npos) r.anomalies.push_back("the caller received \"" + Shown(t) + "\"");
  for (const auto& [t, n] : mustCount_) {
    // The number must match exactly: a text that comes once too often is as wrong as one that is
    // missing.
    const size_t c = e2e::Count(got, t);
    if (c != n)
      r.anomalies.push_back("the caller received \"" + Shown(t) + "\" " + std::to_string(c) + " times, not " +
                            std::to_string(n));
  }
  if (compareScreens_ && flags_[kStatusBarFlag]) {
    ::testing::AssertionResult a = e2e::ScreensAgree(caller_->Screen(), door_->Dump());
    if (!a) r.anomalies.push_back(a.message());
  }
}

void Run::CheckConsole(Result& r) {
  // There is a viewer only for a console on a socket, and Start drops it again when the door ended
  // before sending it a screen.
  if (!viewer_) return;
  if (!viewer_->WaitEnded(kPatience)) r.anomalies.push_back("the console's viewer was never told the door ended");
  else if (viewer_->ExitCode() != door_->ExitCode())
    r.anomalies.push_back("the console's viewer was told exit code " + std::to_string(viewer_->ExitCode()));
  if (paged_ && chosen_ > 0) {
    // Choosing operator 2 should have produced "page 1 2 Bob".
    const std::string event = "page 1 " + std::to_string(chosen_) + " " + kHandles[chosen_ - 1];
    if (viewer_->Events().find(event) == std::string::npos)
      r.anomalies.push_back("the console's viewer never heard \"" + event + "\"; it heard \"" +
                            Shown(viewer_->Events()) + "\"");
  }
}

void Run::CheckStderr(Result& r) {
  // The door speaks on stderr only to say where its line is, and that its
  // terminal was too small for the screen when it was.
  std::istringstream err(door_ ? door_->Stderr() : "");
  std::string line;
  while (std::getline(err, line))
    if (!StartsWith(line, "COM1: listening on ") && !StartsWith(line, "COM1: /dev/pts/") &&
        !(smallerConsole_ && StartsWith(line, "local console: the terminal was smaller than the door's 80x25 screen")))
      r.anomalies.push_back("the door said on stderr: " + Shown(line));
}

// Called only when the door ended by itself, since one cut off in the middle may well leave files
// behind.
void Run::CheckFiles(Result& r) {
  if (!node_) return;
  // Nothing half-written stays behind: the record alone in its directory,
  // the capture file alone in its own.
  const std::vector<std::string> doors = Entries(node_->Path("DOORS"));
  if (doors != std::vector<std::string>{"VRDOOR.1"}) {
    std::string all;
    for (const std::string& d : doors) all += " " + d;
    r.anomalies.push_back("DOORS holds" + all);
  }
  for (const std::string& c : Entries(node_->Path("CAPTURE")))
    if (c != "VRCAP1.CAP") r.anomalies.push_back("CAPTURE holds " + c);
  if (!consolePath_.empty() && node_->Exists("console.sock"))
    r.anomalies.push_back("the console's socket was left behind");
}

void Run::CheckGrowth(Result& r) {
  // Both samples are needed; a session that never reached the menu has no first one.
  if (!start_.valid || !end_.valid) return;
  // An open capture file is one descriptor.
  const bool captureNow = flags_[kCaptureFlag] != 0;
  // Capture off at the start and on at the end gives +1, the reverse -1, and no change 0. Any
  // other difference in descriptors is reported.
  r.expectedDescriptorChange = static_cast<int>(captureNow) - static_cast<int>(captureAtStart_);
  if (end_.descriptors - start_.descriptors != r.expectedDescriptorChange)
    r.anomalies.push_back("descriptors went from " + std::to_string(start_.descriptors) + " to " +
                          std::to_string(end_.descriptors));
  // A thread more is one left behind; one fewer is a helper of the start
  // (the bus registering for its memory barrier) that ended on its own time.
  if (end_.threads > start_.threads)
    r.anomalies.push_back("threads went from " + std::to_string(start_.threads) + " to " +
                          std::to_string(end_.threads));
  if (end_.rssKb - start_.rssKb > kGrowthLimitKb)
    r.anomalies.push_back("resident memory grew by " + std::to_string(static_cast<int>(end_.rssKb - start_.rssKb)) +
                          " kB");
}

}  // namespace soak
