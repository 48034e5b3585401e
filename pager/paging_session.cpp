// The paging session. Every path, leaving the menu with Enter included, ends
// at the exit: the cursor to the theme's exit row, then the door exit.
#include "pager/paging_session.h"

#include <string>
#include <string_view>

#include "doorkit/door_session.h"
#include "doorkit/helpers.h"
#include "doorkit/keys.h"
#include "doorkit/lineinput.h"
#include "doorkit/output.h"
#include "music/music.h"
#include "pager/config.h"
#include "platform/console/console.h"
#include "platform/dos/files.h"
#include "platform/remote/remote_console.h"

PagingSession pagingSession;

void resetPagingSession() { pagingSession = PagingSession{}; }

namespace {

constexpr uint8_t kCR = 13;
constexpr uint8_t kPasswordLength = 12;
constexpr uint8_t kReasonLength = 20;
constexpr uint32_t kStepMs = 1000;
constexpr uint32_t kFadeMs = 2000;
constexpr std::string_view kReset = "\x1b[0m";

// Blanks that erase what the prompts and the choice box leave behind.
constexpr std::string_view kEraseReason = "                     ";         // 21
constexpr std::string_view kEraseChoice = "                            ";  // 28
constexpr std::string_view kEraseCountdown = "                    ";       // 20

constexpr std::string_view kWrongPassword = "@X05WRONG PSW!!!        ";
constexpr std::string_view kNoReason = "@X07Hey, No Reason!!!";
constexpr std::string_view kNoResponse = "@X07No response!!!";

constexpr std::string_view kCounts[kMaxOperators] = {"1", "2", "3", "4", "5"};

// label colour + word + colon colour + ": " + the colour of what follows.
Text prompt(const ScreenTheme& theme, std::string_view word, std::string_view inputColour) {
  return Text(theme.labelColour) + word + theme.colonColour + ": " + inputColour;
}

void drawMenu(const ScreenTheme& theme, uint8_t n) {
  for (uint8_t k = 0; k < theme.headerCount; ++k) WriteColourLn(theme.headerLines[k]);
  for (uint8_t k = 0; k < n; ++k) WriteColourLn(theme.menuLines[k]);
  for (uint8_t k = 0; k < theme.footerCount; ++k) WriteColourLn(theme.footerLines[k]);
  for (uint8_t i = 1; i <= n; ++i) {
    const OperatorEntry& op = pagerConfig.operators[i - 1];
    cursorTo(menuRow(theme, i), kHandleColumn);
    WriteColour(op.handle);
    cursorTo(menuRow(theme, i), descriptionColumn(n));
    WriteColourLn(op.description);
  }
}

void highlightChoice(const ScreenTheme& theme, uint8_t n, uint8_t i) {
  const std::string_view on = highlightFor(theme, n, i);
  pagingSession.selectedTune = pagerConfig.operators[i - 1].tuneFile;
  cursorTo(menuRow(theme, i), kHandleColumn);
  WriteRawLn(on + pagerConfig.operators[i - 1].handle + kReset);
  cursorTo(choiceRow(theme, n), theme.choiceColumn);
  Text digit = on;
  digit += static_cast<char>(pagingSession.chosenKey);
  WriteRawLn(digit + kReset);
}

// Waits for a digit of an operator (its number) or Enter (0). The cursor is
// put into the box when the loop starts and again only when something may
// have moved it away: a key taken by the last pass, or output of the door
// terminal meanwhile (a warning, a macro, a chat), which moves the output
// cursor. Sending it on every empty poll would flood the line and the
// capture file.
uint8_t choiceLoop(const ScreenTheme& theme, uint8_t n) {
  const uint8_t row = choiceRow(theme, n);
  bool place = true;
  uint8_t placedCol = 0, placedRow = 0;
  for (;;) {
    if (place) {
      cursorTo(row, theme.choiceColumn);
      placedCol = DoorSession.OutCol;
      placedRow = DoorSession.OutRow;
    }
    pagingSession.chosenKey = GetKey();
    for (uint8_t i = 1; i <= n; ++i) {
      if (pagingSession.chosenKey == '0' + i) {
        highlightChoice(theme, n, i);
        return i;
      }
    }
    if (pagingSession.chosenKey == kCR) return 0;
    place = pagingSession.chosenKey != 0 || DoorSession.OutCol != placedCol || DoorSession.OutRow != placedRow;
  }
}

// True when the caller may go on to the reason.
bool passwordRule(const ScreenTheme& theme, uint8_t n) {
  if (DoorFlag(kDiCFlag)) return true;
  const uint8_t row = promptRow(theme, n);
  cursorTo(row, kLabelColumn);
  WriteColourLn(prompt(theme, "Password", "@X00"));
  cursorTo(row, kPasswordColumn);
  pagingSession.typedPassword = ReadLine(kPasswordLength, true);
  if (pagingSession.typedPassword == pagerConfig.pagePassword) return true;
  cursorTo(row, kLabelColumn);
  WriteColourLn(kWrongPassword);
  return false;
}

// True when the caller gave a reason.
bool reasonRule(const ScreenTheme& theme, uint8_t n) {
  const uint8_t row = promptRow(theme, n);
  cursorTo(row, kLabelColumn);
  WriteColour(kEraseReason);
  cursorTo(row, kLabelColumn);
  WriteColour(prompt(theme, "Reason", "@X07"));
  cursorTo(row, kReasonColumn);
  pagingSession.reason = ReadLine(kReasonLength, false);
  if (!pagingSession.reason.empty()) return true;
  cursorTo(row, kLabelColumn);
  WriteColourLn(kNoReason);
  return false;
}

// A sysop watching the node's console from elsewhere hears of the page at
// once, not only when the countdown shows on the screen.
void announcePage() {
  int i = pagingSession.chosenKey - '0';
  if (i < 1 || i > 5) return;
  pc::remote::Publish("page " + std::to_string(DoorSession.NodeNumber) + " " + std::to_string(i) + " " +
                      pagerConfig.operators[i - 1].handle.str());
  const pc::dos::HostPath tune = pc::dos::Resolve(pagingSession.selectedTune.view());
  pc::remote::PublishPaging(i, pagerConfig.operators[i - 1].handle.view(), pagingSession.reason.view(),
                            static_cast<uint8_t>(TextToNum(pagerConfig.pageSeconds)),
                            tune.error == 0 ? tune.path : std::string());
}

void endTune() {
  TuneFade();
  pc::console::Delay(kFadeMs);
  TuneStop();
}

// A caller who hangs up while the page counts down is gone at once: the
// tune fades and stops as for an answer, and the door ends as it does when
// the key input finds the carrier lost, with the carrier-lost flag set.
void endIfCallerGone() {
  if (CallerOnLine()) return;
  endTune();
  CarrierLost();
}

// Only the local keyboard is looked at here: a key answers the page and is
// left in the buffer. The caller's keys wait in the port unread; only the
// carrier is watched, at every step.
void paging(const ScreenTheme& theme, uint8_t n) {
  const uint8_t row = choiceRow(theme, n);
  SetDoorFlag(kDiPagedFlag, true);
  announcePage();
  pagingSession.remaining = static_cast<uint8_t>(TextToNum(pagerConfig.pageSeconds));
  TuneLoad(pagingSession.selectedTune);
  TuneStart(0, 0);
  cursorTo(row, kLabelColumn);
  WriteColourLn(kEraseChoice);
  cursorTo(row, kLabelColumn);
  WriteColour(prompt(theme, "Secs Reamaining", "@X07"));
  pagingSession.limit = static_cast<uint8_t>(TextToNum(pagerConfig.pageSeconds));
  for (int s = 1; s <= pagingSession.limit; ++s) {
    pagingSession.step = static_cast<uint8_t>(s);
    if (pc::console::KeyPressed()) {
      pc::remote::PublishAnswered();
      endTune();
      return;
    }
    endIfCallerGone();
    --pagingSession.remaining;
    cursorTo(row, kCountdownColumn);
    WriteColour(Text("@X07") + NumToText(pagingSession.remaining) + " ");
    pc::console::Delay(kStepMs);
  }
  pc::remote::PublishNotAnswered();
  endTune();
  // Nor is a hang-up in the last second or during the fade left in the
  // record as a caller still on line.
  if (!CallerOnLine()) CarrierLost();
  cursorTo(row, kLabelColumn);
  WriteColourLn(kEraseCountdown);
  cursorTo(row, kLabelColumn);
  WriteColourLn(kNoResponse);
}

void runSession(const ScreenTheme& theme, uint8_t n) {
  drawMenu(theme, n);
  if (choiceLoop(theme, n) != 0 && passwordRule(theme, n) && reasonRule(theme, n)) paging(theme, n);
  cursorTo(exitRow(theme, n), 1);
  DoorExit();
}

}  // namespace

void cursorTo(uint8_t row, uint8_t column) { WriteRaw(Text("\x1b[") + NumToText(row) + ";" + NumToText(column) + "H"); }

void sessionEntry(const ScreenTheme& theme) {
  for (uint8_t k = 0; k < kMaxOperators; ++k) {
    if (pagerConfig.operatorCount == kCounts[k]) {
      runSession(theme, static_cast<uint8_t>(k + 1));
      return;
    }
  }
}
