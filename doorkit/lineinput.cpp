// Line input: one line typed by the caller or the sysop, echoed on both
// screens as raw output, with backspace and erase-line.
#include "doorkit/lineinput.h"

#include <string_view>

#include "doorkit/control_chars.h"
#include "doorkit/keys.h"
#include "doorkit/output.h"

Text ReadLine(uint8_t maximum, bool masked) {
  Text line;
  for (;;) {
    const uint8_t key = GetKey();
    if (key == kCR) {
      WriteRawLn("");
    } else {
      line = EditLine(line, key, maximum, masked);
    }
    // A sysop's chat or macro interrupts the input: the caller of ReadLine
    // gets what was typed so far and no line end.
    if (key == kCR || KeyInput.SysopBreak) return line;
  }
}

Text EditLine(const Text& line, uint8_t key, uint8_t maximum, bool masked) {
  Text edited = line;
  if (IsBackspace(key)) {
    if (!edited.empty()) {
      edited.pop_back();
      WriteRaw("\b \b");
    }
  } else if (key >= kFirstPrintable) {
    if (edited.size() < maximum) {
      edited.push_back(key);
      // Masked input is never shown, sent or captured; a blank stands in.
      const char echo = masked ? ' ' : static_cast<char>(key);
      WriteRaw(std::string_view(&echo, 1));
    }
  } else if (key == kCtrlX) {
    Backspace(edited.size());
    edited.clear();
  }
  return edited;
}
