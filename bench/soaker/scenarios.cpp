#include "bench/soaker/scenarios.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "bench/soaker/run.h"
#include "tests/e2e/checks.h"

namespace soak {

namespace {

const char kPassword[] = "secret";
// A burst that fits the door's input buffer (1000 bytes) with room to spare.
constexpr size_t kInputBufferFits = 900;

// ---- the steps most scripts share ---------------------------------------------

void ToMenu(Run& r) {
  r.Start();
  r.AtMenu();
}

// An operator chosen and the password given (unless the C flag waives it):
// the door waits for the reason.
void ToReason(Run& r) {
  ToMenu(r);
  r.Choose(r.Pick(1, r.plan().operators));
  if (!r.CFlag()) {
    r.AtPassword();
    r.Type(std::string(kPassword) + "\r");
  }
  r.AtReason();
}

// A page of that many seconds under way.
void ToCountdown(Run& r, const std::string& seconds) {
  r.PageIni(kPassword, seconds, std::to_string(r.plan().operators));
  ToReason(r);
  r.Type("need help\r");
  r.InCountdown();
}

// The countdown's steps at its column, one for each number shown.
std::string Step(Run& r) { return e2e::CursorTo(r.ChoiceRow(), 55); }

// A flood that keeps the line busy for about a second when paced. Where
// every byte is answered with as many or more (the menu places its cursor
// again after each key, the chat echoes), the door can take no more than
// its line carries back, and the rest is dropped as the serial driver drops
// what finds its input buffer full: unpaced, such a flood is large. Where
// the door answers nothing (a full line input), it must take every byte a
// paced line brings; unpaced, a burst no larger than the input buffer.
size_t FloodBytes(Run& r, bool answered) {
  const Plan& p = r.plan();
  if (p.paced) return static_cast<size_t>(p.baud / 10) * static_cast<size_t>(p.scenario->clockRate);
  return answered ? 16 * 1024 : kInputBufferFits;
}

using SteadyClock = std::chrono::steady_clock;

double SecondsSince(SteadyClock::time_point t) { return std::chrono::duration<double>(SteadyClock::now() - t).count(); }

// Bytes typed ahead that fill a line input and are then ignored, and the
// Enter behind them: the door must take them all, the Enter the first time.
void TypeAhead(Run& r, const char* prompt, const std::string& answer) {
  const size_t bytes = FloodBytes(r, false);
  const auto from = SteadyClock::now();
  r.Flood(bytes, Flood::kNoKeys);
  r.SampleEnd();
  const int enters = r.EnterUntil(answer);
  // The silence the script waits for before each Enter is its own time.
  r.TypedAhead(bytes, SecondsSince(from) - enters * std::chrono::duration<double>(Run::kQuietBeforeEnter).count());
  if (enters > 1)
    r.Anomaly(std::to_string(bytes) + " bytes typed ahead at the " + prompt +
              " prompt: the door dropped the Enter behind them (" + std::to_string(enters) + " Enters sent)");
}

// The way the sysop or the caller ends a session waiting at the menu.
// A caller's key that comes in the same poll as a sysop's key is lost, as
// on the PC: a script that ends with the caller's Enter after the sysop's
// keys waits until the door has taken them (Run::SysopKeysTaken).
void EndAtMenu(Run& r) {
  r.SampleEnd();
  switch (r.plan().console == Console::kNone ? 0 : r.Pick(0, 2)) {
    case 0: r.Type("\r"); break;
    case 1: r.Press(key::Alt('X')); break;
    default: r.Press(key::Alt('H')); break;
  }
}

// ---- how a page can end -------------------------------------------------------

void EnterAtMenu(Run& r) {
  ToMenu(r);
  r.SampleEnd();
  r.Type("\r");
  r.MustSee(e2e::CursorTo(r.ExitRow(), 1));
  r.MustNotSee("Password");
  r.CompareScreens();
}

void WrongPassword(Run& r) {
  // Each differs from the password only a little: case, a letter short, a
  // trailing blank, a letter more.
  static const char* const kWrong[] = {"Secret", "secre", "secret ", "secrets"};
  ToMenu(r);
  r.Choose(r.Pick(1, r.plan().operators));
  r.AtPassword();
  r.SampleEnd();
  r.Type(std::string(kWrong[r.Pick(0, 3)]) + "\r");
  r.MustSee("WRONG PSW!!!        \r\n");
  r.MustNotSee("Reason");
  r.MustNotSee("ecret");  // the password is echoed as blanks
  r.CompareScreens();
}

void EmptyReason(Run& r) {
  // Nothing, or a reason taken back with BS, DEL (a terminal's Backspace)
  // or Ctrl-X.
  static const char* const kTyped[] = {"\r", "ab\b\b\r", "ab\x7f\x7f\r", "help\x18\r"};
  ToReason(r);
  r.SampleEnd();
  r.Type(kTyped[r.Pick(0, 3)]);
  r.MustSee("Hey, No Reason!!!");
  r.MustNotSee("Secs Reamaining");
  r.CompareScreens();
}

void NoResponse(Run& r) {
  // Three steps however the seconds are written: decimal, hexadecimal, and
  // a number whose low 8 bits are 3.
  static const char* const kSeconds[] = {"3", "$3", "259"};
  r.PageIni(kPassword, kSeconds[r.Pick(0, 2)], std::to_string(r.plan().operators));
  ToReason(r);
  r.SampleEnd();
  r.Type("need help\r");
  r.InCountdown();
  r.Type("zz\r");  // the caller's keys are not read during a page
  r.MustSee("No response!!!");
  r.MustCount(Step(r), 3);
  r.MustNotSee("zz");
  r.CompareScreens();
}

void Answered(Run& r) {
  ToCountdown(r, "200");
  r.Shows("199 ");  // the first step, drawn whole on both screens
  r.SampleEnd();
  r.Press(r.Pick(0, 1) ? key::Plain('y') : key::Enter());
  r.MustNotSee("No response");
  r.CompareScreens();
}

void CFlagPage(Run& r) {
  r.Init("--c-flag", "1");
  ToReason(r);
  r.SampleEnd();
  r.Type("help me\r");
  r.InCountdown();
  r.MustSee("No response!!!");
  r.MustNotSee("Password");
  r.CompareScreens();
}

void BadCount(Run& r) {
  static const char* const kCounts[] = {"0", "6", " 3", "3 ", "03", "", "three"};
  r.PageIni(kPassword, "3", kCounts[r.Pick(0, 6)]);
  r.NoDoorExit();
  r.Start();
  r.MustNotSee("Desk of");
  r.MustNotSee("\x1b[");
}

// ---- hang-ups -----------------------------------------------------------------

void HangUpAtMenu(Run& r) {
  ToMenu(r);
  r.HangUp();
  r.CompareScreens();
}

void HangUpAtPassword(Run& r) {
  ToMenu(r);
  r.Choose(r.Pick(1, r.plan().operators));
  r.AtPassword();
  r.Type("sec");  // half a password, echoed as blanks
  r.Shows("   ");
  r.HangUp();
  r.CompareScreens();
}

void HangUpAtReason(Run& r) {
  ToReason(r);
  r.Type("half a re");
  r.Shows("half a re");
  r.HangUp();
  r.CompareScreens();
}

void HangUpInChat(Run& r) {
  ToMenu(r);
  r.Press(key::F1());
  r.Shows("This is Sysop, How can I help you?");
  r.Type("bye");
  r.Shows("bye");
  r.HangUp();
}

void HangUpInCountdown(Run& r) {
  ToCountdown(r, "60");
  r.Shows("59 ");
  r.HangUp();
  r.MustNotSee("No response");
  r.CompareScreens();
}

// ---- floods -------------------------------------------------------------------

void FloodAtMenu(Run& r) {
  ToMenu(r);
  r.Flood(FloodBytes(r, true), Flood::kNoKeys);
  r.EnterUntilEnd();
  r.MustNotSee("Password");
  r.CompareScreens();
}

void FloodAtPassword(Run& r) {
  ToMenu(r);
  r.Choose(r.Pick(1, r.plan().operators));
  r.AtPassword();
  TypeAhead(r, "password", "WRONG PSW!!!");
  // Twelve characters are taken, each echoed as a blank.
  r.MustSee(e2e::CursorTo(r.PromptRow(), 48) + std::string(12, ' ') + "\r\n");
  r.MustNotSee("Reason");
  r.CompareScreens();
}

void FloodAtReason(Run& r) {
  ToReason(r);
  TypeAhead(r, "reason", "Secs Reamaining");
  r.InCountdown();
  r.MustSee("No response!!!");
}

void FloodInChat(Run& r) {
  ToMenu(r);
  r.Press(key::F1());
  r.Shows("This is Sysop, How can I help you?");
  r.Flood(FloodBytes(r, true), Flood::kWords);
  r.Quiet(std::chrono::milliseconds(300));
  r.Press(key::F1());
  r.Shows("Ending Chat.");
  r.EnterUntilEnd();
}

// A caller pastes lines into the chat: the door echoes every one, in order,
// each line end as CR LF, and loses nothing.
void PasteInChat(Run& r) {
  const size_t bytes = FloodBytes(r, false);
  std::string paste, echo;
  for (int i = 0; paste.size() + 61 <= bytes; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "line %04d of what the caller pastes into the chat, in order", i);
    paste += std::string(line) + "\r";
    echo += std::string(line) + "\r\n";
  }
  ToMenu(r);
  r.Press(key::F1());
  r.Shows("This is Sysop, How can I help you?");
  const auto from = SteadyClock::now();
  r.Type(paste);
  r.Shows(echo.substr(echo.size() - 64));
  r.TypedAhead(paste.size(), SecondsSince(from));
  // The first character may come after the caller's colour.
  r.MustSee(echo.substr(1));
  r.Press(key::F1());
  r.Shows("Ending Chat.");
  r.SampleEnd();
  r.Type("\r");
}

void FloodInCountdown(Run& r) {
  ToCountdown(r, "8");
  // Nothing reads the line during a page: every byte may come, keys and
  // escapes included.
  r.Flood(FloodBytes(r, false), Flood::kAny);
  r.SampleEnd();
  r.MustSee("No response!!!");
}

// ---- the door's clocks --------------------------------------------------------

void IdleAtMenu(Run& r) {
  ToMenu(r);
  r.SampleEnd();
  r.UsedAtLeast(300);
  r.CompareScreens();
}

void IdleAtPassword(Run& r) {
  ToMenu(r);
  r.Choose(r.Pick(1, r.plan().operators));
  r.AtPassword();
  r.Type("se");
  r.SampleEnd();
  r.UsedAtLeast(300);
  r.CompareScreens();
}

void IdleAtReason(Run& r) {
  ToReason(r);
  r.SampleEnd();
  r.UsedAtLeast(300);
  r.CompareScreens();
}

void TimeUp(Run& r) {
  r.Init("--time", "200");
  ToMenu(r);
  r.SampleEnd();
  r.TimeUsedUp();
  r.MustSee("Warning only 2 minutes left!!!");
}

// ---- the sysop's keys ---------------------------------------------------------

void SysopTimeUp(Run& r) {
  r.Init("--time", "400");
  ToMenu(r);
  r.Press(key::PgDn());  // 100 seconds left: the warning at once
  r.Shows("Warning only 2 minutes left!!!");
  r.SampleEnd();
  r.TimeUsedUp();
}

void SysopTime(Run& r) {
  ToMenu(r);
  for (int i = r.Pick(1, 6); i > 0; --i) r.Press(r.Pick(0, 1) ? key::PgUp() : key::PgDn());
  r.SysopKeysTaken();
  EndAtMenu(r);
}

void SysopFlags(Run& r) {
  static const char kToggles[] = {'S', 'F', 'C', 'A'};
  ToMenu(r);
  for (int i = r.Pick(2, 6); i > 0; --i) {
    const int t = r.Pick(0, 4);
    r.Press(t == 4 ? key::F10() : key::Alt(kToggles[t]));
  }
  // The sysop sees the flags as the record will hold them; the bar may go
  // again before the end.
  if (!r.StatusBar()) r.Press(key::F10());
  r.SysopKeysTaken();
  r.StatusFlags();
  if (r.Pick(0, 1)) {
    r.Press(key::F10());
    r.StatusBarGone();
  }
  EndAtMenu(r);
}

void SysopMacros(Run& r) {
  // Keys of macros that have a text; at the reason prompt one key of a
  // macro without text (it still ends the line input).
  const bool atReason = r.Pick(0, 1);
  std::vector<int> keys;
  for (int i = r.Pick(1, 3); i > 0; --i) keys.push_back(r.Pick(1, 19));  // 20 is the soak's own
  for (int k : keys) r.Init("--macro" + std::to_string(k), "@X0EMacro " + std::to_string(k) + " from the sysop@X07");
  auto press = [&r](int k) { r.Press(k <= 10 ? key::ShiftF(k) : key::CtrlF(k - 10)); };
  if (!atReason) {
    ToMenu(r);
    for (int k : keys) {
      press(k);
      r.Shows("Macro " + std::to_string(k) + " from the sysop");
    }
    EndAtMenu(r);
    return;
  }
  r.PageIni(kPassword, "3", std::to_string(r.plan().operators));
  ToReason(r);
  r.Type("ab");
  r.Shows("ab");
  r.SampleEnd();
  // A macro ends the reason with what was typed: the page goes on.
  int empty = 0;
  for (int k = 19; k >= 1 && !empty; --k)
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) empty = k;
  press(r.Pick(0, 1) ? keys.front() : empty);
  r.InCountdown();
  r.MustSee("No response!!!");
}

void SysopCapture(Run& r) {
  // What an earlier session left in the capture file: nothing, text, text
  // ended by Ctrl-Z (cut there), and a Ctrl-Z too far from the end to count.
  static const std::string kEarlier[] = {"", "an earlier session\r\n", "an earlier session\x1a junk after the end mark",
                                         "early\x1a" + std::string(200, '-') + "\r\n"};
  const int seed = r.Pick(0, 3);
  if (seed) r.SeedCapture(kEarlier[seed]);
  r.Init("--capture", r.Pick(0, 1) ? "1" : "0");
  ToMenu(r);
  for (int i = r.Pick(1, 2); i > 0; --i) {
    r.Press(key::Alt('Q'));
    r.StatusFlags();
    r.Type("zz");  // no key of the menu: the cursor is placed again
    r.Shows(e2e::CursorTo(r.ChoiceRow(), r.ChoiceCol()));
  }
  r.SampleEnd();
  r.Type("\r");
}

void SysopChat(Run& r) {
  if (r.Pick(0, 1)) r.Init("--paged", "1");  // a chat clears it
  ToMenu(r);
  r.Press(key::F1());
  r.Shows("This is Sysop, How can I help you?");
  r.Type("hello sysop\tand\b tab\r");
  r.Shows("tab\r\n");
  r.SysopTypes("hi caller\r");
  r.Shows("hi caller\r\n");
  switch (r.Pick(0, 3)) {
    case 0: r.Press(key::F1()); break;
    case 1: r.Press(key::Esc()); break;
    case 2:
      r.Type("exit\r");
      r.ChatEnded();
      break;
    default:
      r.SysopTypes("EXIT\r");
      r.ChatEnded();
      break;
  }
  r.Shows("Ending Chat.");
  r.SampleEnd();
  r.Type("\r");
  r.MustSee("hello sysop");
}

// The sysop's window resized count times, evenly over the time given: by a
// row or a column, or to any size from a sliver to far larger than the
// screen, each unlike the one before. during(i) is what the script does
// after the i-th. The window ends at 80x25.
void ResizeStorm(Run& r, int count, std::chrono::milliseconds over, const std::function<void(int)>& during) {
  const auto from = SteadyClock::now();
  int rows = 25, cols = 80;
  for (int i = 0; i < count; ++i) {
    const int wasRows = rows, wasCols = cols;
    while (rows == wasRows && cols == wasCols) {
      if (r.Pick(0, 1)) {
        (r.Pick(0, 1) ? rows : cols) += r.Pick(0, 1) ? 1 : -1;
      } else {
        rows = r.Pick(3, 60);
        cols = r.Pick(10, 200);
      }
      rows = std::clamp(rows, 3, 60);
      cols = std::clamp(cols, 10, 200);
    }
    r.ResizeConsole(rows, cols);
    during(i);
    std::this_thread::sleep_until(from + over * (i + 1) / count);
  }
  r.ResizeConsole(25, 80);
}

// A hundred resizes of the sysop's window in ten seconds: half in a chat,
// while the sysop types, and half while a page counts down. The door draws
// for each size, and the sysop's keys act as ever: every word reaches the
// caller, F1 ends the chat, and a key answers the page.
void ResizedConsole(Run& r) {
  r.PageIni(kPassword, "200", std::to_string(r.plan().operators));
  ToMenu(r);
  r.Press(key::F1());
  r.Shows("This is Sysop, How can I help you?");
  std::string last;
  ResizeStorm(r, 50, std::chrono::seconds(5), [&](int i) {
    if (i % 5 != 4) return;
    last = "resized" + std::to_string(i / 5);
    r.SysopTypes(last + " ");
    r.MustSee(last);
  });
  r.Shows(last);
  r.SysopSees(last);
  r.Press(key::F1());
  r.Shows("Ending Chat.");
  r.Choose(r.Pick(1, r.plan().operators));
  if (!r.CFlag()) {
    r.AtPassword();
    r.Type(std::string(kPassword) + "\r");
  }
  r.AtReason();
  r.Type("need help\r");
  r.InCountdown();
  ResizeStorm(r, 50, std::chrono::seconds(5), [](int) {});
  r.SysopSees("Secs Reamaining");
  r.SampleEnd();
  r.Press(key::Plain('y'));
  r.MustNotSee("No response");
}

void SysopExit(Run& r) {
  switch (r.Pick(0, 2)) {
    case 0: ToMenu(r); break;
    case 1:
      ToMenu(r);
      r.Choose(r.Pick(1, r.plan().operators));
      r.AtPassword();
      break;
    default: ToReason(r); break;
  }
  r.Press(key::Alt(r.Pick(0, 1) ? 'X' : 'H'));
  r.CompareScreens();
}

}  // namespace

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> kScenarios = {
      // name               outcome            sysop  clock rate
      {"enter-at-menu", "left at the menu", false, 1, EnterAtMenu},
      {"wrong-password", "wrong password", false, 1, WrongPassword},
      {"empty-reason", "no reason", false, 1, EmptyReason},
      {"no-response", "no response", false, 4, NoResponse},
      {"answered", "answered", true, 4, Answered},
      {"c-flag-page", "no response", false, 4, CFlagPage},
      {"bad-count", "no operators", false, 1, BadCount},
      {"hangup-menu", "hang-up", false, 1, HangUpAtMenu},
      {"hangup-password", "hang-up", false, 1, HangUpAtPassword},
      {"hangup-reason", "hang-up", false, 1, HangUpAtReason},
      {"hangup-chat", "hang-up", true, 1, HangUpInChat},
      {"hangup-countdown", "hang-up", false, 2, HangUpInCountdown},
      {"flood-menu", "left at the menu", false, 1, FloodAtMenu},
      {"flood-password", "wrong password", false, 1, FloodAtPassword},
      {"flood-reason", "no response", false, 4, FloodAtReason},
      {"flood-chat", "left at the menu", true, 1, FloodInChat},
      {"flood-countdown", "no response", false, 4, FloodInCountdown},
      {"paste-in-chat", "left at the menu", true, 1, PasteInChat},
      {"idle-menu", "idle-out", false, 100, IdleAtMenu},
      {"idle-password", "idle-out", false, 100, IdleAtPassword},
      {"idle-reason", "idle-out", false, 100, IdleAtReason},
      {"time-up", "time used up", false, 60, TimeUp},
      {"sysop-time-up", "time used up", true, 30, SysopTimeUp},
      {"sysop-time", "sysop ended", true, 1, SysopTime},
      {"sysop-flags", "sysop ended", true, 1, SysopFlags},
      {"sysop-macros", "sysop ended", true, 2, SysopMacros},
      {"sysop-capture", "left at the menu", true, 1, SysopCapture},
      {"sysop-chat", "left at the menu", true, 1, SysopChat},
      {"sysop-exit", "sysop ended", true, 1, SysopExit},
      {"resize-storm", "answered", true, 1, ResizedConsole, true},
  };
  return kScenarios;
}

}  // namespace soak
