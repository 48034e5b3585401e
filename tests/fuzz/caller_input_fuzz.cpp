// Whatever the caller sends and the sysop presses, in every place the door
// waits: the key poll itself, line input (masked or not, any maximum), the
// sysop chat, the pause prompt, and the whole paging session of pager1.
// The door must end only through its exit, with exit code 0, and leave a
// whole door information file behind.
//
// Input: session flags (see SetupFrom), a mode byte, a parameter byte, then
// the script of the caller and the sysop (see fuzz::Script).
#include <cstdint>
#include <optional>
#include <string>

#include "doorkit/chat.h"
#include "doorkit/door_session.h"
#include "doorkit/keys.h"
#include "doorkit/lineinput.h"
#include "doorkit/output.h"
#include "doorkit/pause.h"
#include "music/music.h"
#include "pager/config.h"
#include "pager/paging_session.h"
#include "pager/theme.h"
#include "platform/console/console.h"
#include "tests/fuzz/fuzz_door.h"

namespace {

enum Mode : uint8_t { kKeyPoll, kLineInput, kChat, kPause, kPagingSession, kModes };

void CheckKeyPollState() {
  const int directions =
      KeyInput.KeyUp + KeyInput.KeyDown + KeyInput.KeyLeft + KeyInput.KeyRight + KeyInput.KeyHome + KeyInput.KeyEnd;
  FUZZ_CHECK(directions <= 1);
  FUZZ_CHECK(DoorSession.OutCol >= 1 && DoorSession.OutCol <= 80);
  FUZZ_CHECK(DoorSession.OutRow >= 1 && DoorSession.OutRow <= DoorSession.ConsoleRows);
  FUZZ_CHECK(pc::console::WhereX() >= 1 && pc::console::WhereX() <= 80);
}

// Polls until the door ends; the script always ends it.
void PollForever() {
  for (;;) {
    GetKey();
    CheckKeyPollState();
  }
}

void SetPagerConfig(uint8_t parameter) {
  static constexpr const char* kCounts[] = {"1", "2", "3", "5", "", "4"};
  resetPagerConfig();
  resetPagingSession();
  pagerConfig.pagePassword = "pw";
  pagerConfig.pageSeconds = (parameter & 8) ? "3" : "0";
  pagerConfig.operatorCount = kCounts[parameter % 6];
  for (int k = 0; k < 5; ++k) {
    pagerConfig.operators[k].handle = std::string_view("@X0FOp " + std::to_string(k + 1));
    pagerConfig.operators[k].description = "@X07on call";
    pagerConfig.operators[k].tuneFile = "C:\\NO\\TUNE.HSC";
  }
  // A handle with a byte 1 stops the menu in the pause prompt.
  if (parameter & 16) pagerConfig.operators[0].handle = "@X0FOp\x01 1";
  if (parameter & 32) SetDoorFlag(kDiCFlag, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PowerOnOnce();
  static bool music = false;
  if (!music) {
    MusicInit();
    music = true;
  }
  fuzz::Input in{data, size};
  fuzz::SessionSetup setup = fuzz::SetupFrom(in);
  const uint8_t mode = in.Byte() % kModes;
  const uint8_t parameter = in.Byte();
  fuzz::StartSession(setup);
  fuzz::SetMacro(1, "@X0Emacro one\x01 more");
  fuzz::SetMacro(11, "@CLS@@X1Fmacro eleven");
  fuzz::Script(in, false);

  bool returned = false;
  std::optional<int> end = fuzz::Run([&] {
    switch (mode) {
      case kKeyPoll: break;
      case kLineInput: {
        const uint8_t maximum = parameter & 0x7F;
        const Text line = ReadLine(maximum, parameter & 0x80);
        FUZZ_CHECK(line.size() <= maximum);
        break;
      }
      case kChat:
        KeyInput.ChatActive = true;
        SysopChat();
        FUZZ_CHECK(!KeyInput.ChatActive);
        break;
      case kPause:
        WriteColour(
            "before\x01"
            "after");
        break;
      case kPagingSession:
        SetPagerConfig(parameter);
        sessionEntry(theme1);
        // The session returns only after its own door exit, or without
        // drawing anything when the operator count is not one of 1 to 5.
        returned = true;
        return;
    }
    CheckKeyPollState();
    PollForever();
  });
  // Every way out is the door exit and exit code 0: the script holds no
  // file faults, so a run-time error here is a fault of the door.
  FUZZ_CHECK(end.has_value() || returned);
  if (end) FUZZ_CHECK(*end == 0);
  const bool exitRan = end.has_value() || (returned && !pagerConfig.operatorCount.empty());
  if (exitRan) FUZZ_CHECK(fuzz::DoorInfoFile().size() == kDoorInfoSize);
  fuzz::EndSession(exitRan);
  return 0;
}
