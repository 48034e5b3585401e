// The sysop chat: both sides type on one shared screen, line by line, with
// word wrap at 80 columns. It runs inside the GetKey call that handled F1
// and polls GetKey itself, so the sysop keys, the carrier check and the
// door's clocks keep working while it lasts.
#include "doorkit/chat.h"

#include <string_view>

#include "doorkit/door_session.h"
#include "doorkit/helpers.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"
#include "doorkit/status.h"
#include "platform/remote/remote_console.h"
#include "serial/tick_timer.h"

namespace {

constexpr uint8_t kBS = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kCR = 13;
constexpr uint8_t kCtrlX = 24;
constexpr uint8_t kFirstPrintable = 32;
constexpr uint8_t kDel = 127;  // what most terminals send for Backspace

constexpr size_t kTabStop = 8;
constexpr size_t kTabLimit = 79;  // a TAB is taken only on a shorter line
constexpr size_t kScreenLine = 80;

constexpr const char* kSysopColour = "@X02";
constexpr const char* kCallerColour = "@X05";

bool Ansi() { return DoorSession.GraphicsMode == "ANS"; }

void SideColour(const char* code) {
  if (Ansi()) WriteColour(code);
}

void ChatTab(Text& line) {
  if (line.size() >= kTabLimit) return;
  const size_t n = kTabStop - line.size() % kTabStop;
  for (size_t k = 0; k < n; ++k) {
    WriteRaw(" ");
    line.push_back(' ');
  }
}

void ChatLineEnd(Text& line) {
  WriteRawLn("");
  if (UpperCase(line) == "EXIT") {
    KeyInput.ChatActive = false;
    WriteColour("\r\n\n@X07Ending Chat.\r\n");
  }
  line.clear();
}

void ChatCharacter(Text& line, uint8_t key) {
  line.push_back(key);
  if (WrapChatLine(line)) {
    WriteRaw("\r\n" + line);
  } else {
    const char c = static_cast<char>(key);
    WriteRaw(std::string_view(&c, 1));
  }
}

}  // namespace

void SysopChat() {
  if (!KeyInput.ChatActive) {
    WriteColour("\r\n\nEnding Chat.\r\n");
    return;
  }
  WriteColour("\r\n\nThis is Sysop, How can I help you?\r\n");
  pc::remote::PublishChat(true);
  SetDoorFlag(kDiChatFlag, true);
  SetDoorFlag(kDiPagedFlag, false);
  // With the paged flag clear the caller's name stops blinking.
  const bool named = DoorSession.DoorInfo.Bytes[kDiCallerName] != 0;  // the name's length
  if (named && DoorFlag(kDiStatusBarFlag)) {
    DrawStatusBar(StatusBarMode::kWhole);
  }
  SideColour(kSysopColour);
  bool sysopSide = true;
  Text line;

  while (KeyInput.ChatActive) {
    // A chat is activity, whoever is silent in it.
    DoorSession.LastKeyTicks = TickCount();
    const uint8_t key = GetKey();
    // LastKeyLocal changes only when a key was read, so an empty poll
    // switches no colour.
    if (KeyInput.LastKeyLocal && !sysopSide) {
      SideColour(kSysopColour);
      sysopSide = true;
    } else if (!KeyInput.LastKeyLocal && sysopSide) {
      SideColour(kCallerColour);
      sysopSide = false;
    }

    if (key == kBS || key == kDel) {
      Backspace(1);
      line.pop_back();
    } else if (key == kTab) {
      ChatTab(line);
    } else if (key == kCR) {
      ChatLineEnd(line);
    } else if (key >= kFirstPrintable) {
      ChatCharacter(line, key);
    } else if (key == kCtrlX) {
      Backspace(line.size());
      line.clear();
    }
  }
  pc::remote::PublishChat(false);
}

bool WrapChatLine(Text& line) {
  if (line.size() < kScreenLine) return false;
  const size_t space = line.view().rfind(' ');
  if (line.back() == ' ' || space == std::string_view::npos) {
    // A word as long as the screen line, or a line that ends in a space:
    // nothing to carry over, the next key starts a fresh line.
    line.clear();
    return false;
  }
  // p is the 1-based position of the last space. The space and the
  // unfinished word after it (positions p to 79 are on the screen) are
  // erased; the word moves to the start of the line, anything beyond
  // position 80 is dropped.
  const size_t p = space + 1;
  for (size_t i = p; i < kScreenLine; ++i) WriteRaw("\b \b");
  const Text word(line.view().substr(p, kScreenLine - p));
  line = word;
  return true;
}
