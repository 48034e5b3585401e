// The pause prompt: output stops until Enter or space from either side, or
// the sysop's chat or macro, and the prompt then erases itself.
#include "doorkit/pause.h"

#include "doorkit/control_chars.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"

namespace {

constexpr uint8_t kSpace = 32;

constexpr const char* kPrompt = "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ";

}  // namespace

void PausePrompt() {
  KeyInput.SysopBreak = false;
  WriteColour(kPrompt);
  for (;;) {
    const uint8_t key = GetKey();
    if (key == kCR || key == kSpace || KeyInput.SysopBreak) break;
  }
  // Colour-code output during the wait (the time warning, a macro, a chat)
  // reset TextCount; what it counts now is what is erased.
  Backspace(ColourOutput.TextCount);
}
