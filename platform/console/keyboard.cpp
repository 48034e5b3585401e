// The BIOS keyboard buffer: (character, scan code) pairs filled by the host
// terminal's thread (or a test) and emptied by the foreground.
#include <deque>
#include <mutex>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/clock/events.h"
#include "platform/console/console.h"
#include "platform/screen/screen.h"

namespace pc::console {
namespace {

// Bigger than the PC's 15 keys: a paste into the host terminal must not be
// cut short while the door is busy drawing.
constexpr size_t kBufferKeys = 256;

struct Key {
  uint8_t ch;
  uint8_t scan;
  KeyOrigin origin;
};

struct Keyboard {
  std::mutex m;
  std::deque<Key> keys;
  bool scanPending = false;  // ReadKey gave the 0 of an extended key
  uint8_t pendingScan = 0;
  KeyOrigin pendingOrigin = KeyOrigin::kConsole;
};

Keyboard& KeyboardBuffer() {
  static Keyboard k;
  return k;
}

bool HasKey() {
  std::lock_guard<std::mutex> g(KeyboardBuffer().m);
  return KeyboardBuffer().scanPending || !KeyboardBuffer().keys.empty();
}

void FromTerminal(uint8_t ch, uint8_t scan) { PushKey(ch, scan, KeyOrigin::kConsole); }

}  // namespace

void InstallKeyboard() { screen::SetKeySink(&FromTerminal); }

bool KeyPressed() {
  events::ForegroundPoll();
  if (HasKey()) return true;
  events::IdlePoll();
  return HasKey();
}

uint8_t ReadKey() {
  for (;;) {
    uint64_t gen = events::Generation();
    events::ForegroundPoll();
    {
      std::lock_guard<std::mutex> g(KeyboardBuffer().m);
      Keyboard& k = KeyboardBuffer();
      if (k.scanPending) {
        k.scanPending = false;
        return k.pendingScan;
      }
      if (!k.keys.empty()) {
        const Key key = k.keys.front();
        k.keys.pop_front();
        if (key.ch == 0) {
          k.scanPending = true;
          k.pendingScan = key.scan;
          k.pendingOrigin = key.origin;
        }
        return key.ch;
      }
    }
    events::WaitForChange(gen, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  }
}

uint16_t ReadKeyWord() {
  for (;;) {
    uint64_t gen = events::Generation();
    events::ForegroundPoll();
    {
      std::lock_guard<std::mutex> g(KeyboardBuffer().m);
      Keyboard& k = KeyboardBuffer();
      if (k.scanPending) {  // the rest of a key ReadKey began
        k.scanPending = false;
        return static_cast<uint16_t>(k.pendingScan << 8);
      }
      if (!k.keys.empty()) {
        const Key key = k.keys.front();
        k.keys.pop_front();
        return static_cast<uint16_t>(key.scan << 8 | key.ch);
      }
    }
    events::WaitForChange(gen, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  }
}

void PushKey(uint8_t ch, uint8_t scan, KeyOrigin origin) {
  {
    std::lock_guard<std::mutex> g(KeyboardBuffer().m);
    if (KeyboardBuffer().keys.size() >= kBufferKeys) return;
    KeyboardBuffer().keys.push_back({ch, scan, origin});
  }
  events::Notify();
}

std::optional<KeyOrigin> WaitingKeyOrigin() {
  std::lock_guard<std::mutex> g(KeyboardBuffer().m);
  if (KeyboardBuffer().scanPending) return KeyboardBuffer().pendingOrigin;
  if (KeyboardBuffer().keys.empty()) return std::nullopt;
  return KeyboardBuffer().keys.front().origin;
}

void ClearKeys() {
  std::lock_guard<std::mutex> g(KeyboardBuffer().m);
  KeyboardBuffer().keys.clear();
  KeyboardBuffer().scanPending = false;
}

void Delay(uint32_t ms) {
  events::ForegroundPoll();
  clock::DelayMs(ms);
}

}  // namespace pc::console
