// One session of the soak: a node made with vireo-node init, a real door on
// it with the caller on a real line and the sysop at a console, driven by a
// scenario's script. While the script acts, the session keeps what the
// door must leave behind (the record's flags and time, the capture file,
// what the caller must have seen); when the door has ended, it checks every
// one of them and the door's resources from the menu to its last wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/soaker/keys.h"
#include "bench/soaker/plan.h"
#include "tests/e2e/harness.h"

namespace test_support {
class ConsoleViewer;
}

namespace soak {

// A step of the script that could not be done: the door never showed what
// the step waits for, or the session cannot do it.
struct StepFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a door holds at one moment.
struct Sample {
  bool valid = false;
  double rssKb = 0, pssKb = 0;
  int descriptors = 0, threads = 0;
};

struct Result {
  Plan plan;
  bool passed = false;
  std::vector<std::string> anomalies;
  Sample start, end;  // at the menu, and at the door's last wait
  int expectedDescriptorChange = 0;
  double seconds = 0;
  size_t bytesToCaller = 0;
  // Bytes typed ahead and how long the door took to take them; 0 when the
  // session typed nothing ahead.
  size_t typedAhead = 0;
  double typedAheadSeconds = 0;
};

// How much of the flood alphabet a line takes.
enum class Flood {
  kNoKeys,  // bytes no prompt of the menu takes as a key: letters, blanks, byte 0xFF where it can pass
  kWords,   // words and blanks, for a chat
  kAny,     // everything but the line's own controls: digits, CR, ESC included
};

class Run {
 public:
  explicit Run(const Plan& plan);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const Plan& plan() const { return plan_; }
  // A choice of the script, from the session's own numbers: lo to hi.
  int Pick(int lo, int hi);

  // ---- before Start
  void Init(const std::string& field, const std::string& value);  // a vireo-node init field
  void PageIni(const std::string& password, const std::string& seconds, const std::string& count);
  void SeedCapture(const std::string& bytes);  // the capture file as an earlier session left it
  void Start();

  // ---- waits (each throws StepFailed when the door does not get there)
  void AtMenu();  // the menu drawn and the cursor in the box; the door's start is sampled here
  void AtPassword();
  void AtReason();
  void InCountdown();                       // the countdown runs: paging has begun
  void Shows(const std::string& text);      // the caller receives text (after the last action)
  void SysopSees(const std::string& text);  // the sysop's console shows text
  void StatusFlags();                       // the status bar shows the flags as the record now holds them
  void StatusBarGone();
  // The sysop presses the key of a macro kept for this, and the caller
  // receives its text: every sysop's key before it has been taken.
  void SysopKeysTaken();                        // the sysop's console shows no status bar
  void Quiet(std::chrono::milliseconds quiet);  // nothing arrives for a while

  // ---- actions
  void Type(const std::string& keys);  // the caller
  void Choose(int op);                 // the caller picks an operator
  void Press(const Key& k);            // the sysop; the record's model follows the key
  void SysopTypes(const std::string& text);
  // The sysop's terminal window resized (a console on a pseudo-terminal).
  void ResizeConsole(int rows, int cols);
  void HangUp();
  void Flood(size_t bytes, Flood kind);
  // Enter once the door has gone quiet, and again while it has not taken
  // it: a flood fills the door's input buffer, and what comes while it is
  // full is dropped, as a UART's driver drops it. Until the door ends, or
  // until the caller sees text.
  // Each gives the number of Enters it took; each Enter waited
  // kQuietBeforeEnter of silence first.
  static constexpr std::chrono::milliseconds kQuietBeforeEnter{300};
  int EnterUntilEnd();
  int EnterUntil(const std::string& text);
  void ChatEnded();  // a side typed EXIT on a line of its own
  void SampleEnd();  // the door's last wait, before the action that ends it

  // ---- what the script knows will be so
  void Anomaly(const std::string& what);          // something the script saw go wrong
  void TypedAhead(size_t bytes, double seconds);  // a figure for the table
  void MustSee(const std::string& text);
  void MustNotSee(const std::string& text);
  void MustCount(const std::string& text, size_t n);
  void UsedAtLeast(int seconds);  // the session took at least this much machine time
  void TimeUsedUp();              // the door ends because the time is used up
  void NoDoorExit();              // the door ends without the door exit
  void CompareScreens();          // the caller's screen and the local screen agree at the end
  bool CFlag() const;             // the password will not be asked
  bool StatusBar() const;         // the status bar is up
  int ChoiceRow() const;
  int ChoiceCol() const;
  int PromptRow() const;
  int ExitRow() const;

  // Waits for the door's end and checks everything; the session's result.
  Result Finish(const std::string& failedStep);

 private:
  void Mark();
  bool DoorEnds(std::chrono::milliseconds limit);
  int EnterUntilDone(const std::function<bool()>& done);
  void Wait(const std::string& text, const std::string& what);
  void Sysop(const Key& k);
  std::string Alphabet(enum Flood kind) const;
  void CheckRecord(Result& r, double wallSeconds);
  void CheckCapture(Result& r);
  void CheckTexts(Result& r);
  void CheckStderr(Result& r);
  void CheckConsole(Result& r);
  void CheckFiles(Result& r);
  void CheckGrowth(Result& r);
  std::string LineForm(const std::string& doorBytes) const;
  Sample Take() const;

  Plan plan_;
  std::mt19937_64 rng_;
  std::vector<std::string> init_;
  std::vector<std::string> pageIni_;
  std::optional<std::string> seed_;
  std::unique_ptr<e2e::Node> node_;
  std::unique_ptr<e2e::Caller> caller_;
  std::unique_ptr<e2e::Door> door_;
  std::unique_ptr<test_support::ConsoleViewer> viewer_;
  std::string consolePath_;
  std::chrono::steady_clock::time_point started_;
  size_t mark_ = 0;
  int fences_ = 0;
  std::string lastAction_ = "the door started";  // for the report of a door that did not end
  Sample start_, end_;

  // The record the door must write back.
  std::map<int, uint8_t> flags_;
  int32_t time_ = 0;
  int usedAtLeast_ = 0;
  bool timeUp_ = false;
  bool doorExit_ = true;
  bool hungUp_ = false;
  std::chrono::steady_clock::time_point hungUpAt_;
  bool inChat_ = false;
  bool smallerConsole_ = false;  // resized below the door's screen: the door may say so
  bool ansi_ = true;
  int chosen_ = 0;
  bool paged_ = false;
  // The capture file: on at the start, and each Alt-Q.
  bool captureAtStart_ = false;
  int captureToggles_ = 0;
  // What the caller must have seen.
  std::vector<std::string> mustSee_, mustNotSee_, seen_;
  std::vector<std::pair<std::string, size_t>> mustCount_;
  bool compareScreens_ = false;
  size_t typedAhead_ = 0;
  double typedAheadSeconds_ = 0;
};

}  // namespace soak
