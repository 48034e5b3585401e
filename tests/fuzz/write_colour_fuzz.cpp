// Colour-code output of any text, in either graphics mode, with or without
// the status bar, capture and port; a byte 1 in the text waits in the pause
// prompt for the caller's keys that follow the text in the input.
//
// Input: session flags (see SetupFrom), a length byte, the text, then the
// caller's script.
#include <cstdint>
#include <optional>
#include <string>

#include "doorkit/door_session.h"
#include "doorkit/output.h"
#include "platform/console/console.h"
#include "tests/fuzz/fuzz_door.h"

namespace {

// A plain caller never gets ANSI colour: the only sequences sent to one are
// the clear screen and cursor home of "@CLS@".
bool OnlyClearScreens(const std::string& sent) {
  static const std::string kClear = "\x1b[2J\x1b[H";
  for (size_t i = sent.find('\x1b'); i != std::string::npos; i = sent.find('\x1b', i + 1)) {
    if (sent.compare(i, kClear.size(), kClear) != 0) return false;
    i += kClear.size() - 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PowerOnOnce();
  fuzz::Input in{data, size};
  fuzz::SessionSetup setup = fuzz::SetupFrom(in);
  const std::string text = in.Bytes(in.Byte());
  fuzz::StartSession(setup);
  fuzz::Script(in, true);

  std::optional<int> end = fuzz::Run([&] { WriteColour(text); });
  FUZZ_CHECK(!end || *end == 0);
  if (!end) {
    FUZZ_CHECK(DoorSession.OutCol >= 1 && DoorSession.OutCol <= 80);
    FUZZ_CHECK(DoorSession.OutRow >= 1 && DoorSession.OutRow <= DoorSession.ConsoleRows);
    FUZZ_CHECK(pc::console::WhereX() >= 1 && pc::console::WhereX() <= 80);
    FUZZ_CHECK(pc::console::WhereY() >= 1 &&
               pc::console::WhereY() <= pc::console::WindowBottom() - pc::console::WindowTop() + 1);
  }
  // The caller's keys are never echoed here, so an escape can only come
  // from a colour code or the text itself.
  if (!setup.ansi && text.find('\x1b') == std::string::npos && fuzz::SentCount() == fuzz::Sent().size())
    FUZZ_CHECK(OnlyClearScreens(fuzz::Sent()));
  fuzz::EndSession(end.has_value());
  return 0;
}
