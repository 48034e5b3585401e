// Whole environments of any content, checked as the machine checks them at
// power-on, and every value it accepts handed to what uses it:
//   - the environment's warnings are those of its entries one by one, in
//     order, at most one an entry and none for other programs' variables;
//     a warning shows the name (and the value) as text, with no control
//     byte, and a name it suggests is a setting;
//   - a value is handed out (Get) exactly when it draws no warning, and as
//     it was given;
//   - what is accepted is what is used: VIREO_COMn lines parse into ports
//     whose resources are in range and that read back the same from their
//     own text; an accepted VIREO_CONSOLE names the mode and the socket the
//     machine starts with and reads back the same; the clock runs a week
//     either way at an accepted rate; the audio, heap and time of day are
//     used as accepted.
//
// Input: entries NAME=VALUE (or anything else, as an environment may hold)
// separated by NUL bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "music/audio_setting.h"
#include "platform/settings/settings.h"
#include "platform/uart/settings.h"
#include "tests/fuzz/fuzz_door.h"

namespace {

namespace set = pc::settings;
using pc::uart::LineKind;
using pc::uart::PortSetting;

bool Shown(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string OnOff(bool b) { return b ? "on" : "off"; }

// The line a parsed port reads from: every field written out.
std::string TextOf(const PortSetting& s) {
  std::string t;
  switch (s.kind) {
    case LineKind::kNull: t = "null"; break;
    case LineKind::kStdio: t = "stdio"; break;
    case LineKind::kPty: t = "pty"; break;
    case LineKind::kFd: t = "fd:" + std::to_string(s.fd); break;
    case LineKind::kTcp: t = "tcp:[" + s.host + "]:" + std::to_string(s.port); break;
    case LineKind::kTelnet: t = "telnet:[" + s.host + "]:" + std::to_string(s.port); break;
    case LineKind::kUnix: t = "unix:" + s.path; break;
    case LineKind::kDevice: t = s.path; break;
  }
  char base[16];
  std::snprintf(base, sizeof base, "0x%X", static_cast<unsigned>(s.base));
  return t + ",base=" + base + ",irq=" + std::to_string(s.irq) + ",uart=" + pc::uart::ModelName(s.model) +
         ",baud=" + std::to_string(115200 / s.divisor) + ",pace=" + OnOff(s.pace) + ",server=" + OnOff(s.server) +
         ",telnet=" + OnOff(s.telnet) + ",charset=" + pc::uart::CharsetName(s.charset);
}

bool SamePort(const PortSetting& a, const PortSetting& b) {
  return a.com == b.com && a.kind == b.kind && a.host == b.host && a.port == b.port && a.path == b.path &&
         a.fd == b.fd && a.server == b.server && a.telnet == b.telnet && a.pace == b.pace && a.charset == b.charset &&
         a.base == b.base && a.irq == b.irq && a.model == b.model && a.divisor == b.divisor;
}

void CheckPort(int com, const std::string& value) {
  PortSetting s;
  std::string error;
  if (!pc::uart::ParsePortSetting(com, value, s, error)) {
    FUZZ_CHECK(!error.empty());
    return;
  }
  FUZZ_CHECK(s.com == com);
  FUZZ_CHECK(s.base >= 0x100 && s.base <= 0xFFF8);
  FUZZ_CHECK(s.irq >= 3 && s.irq <= 15);
  FUZZ_CHECK(s.divisor >= 1 && s.divisor <= 115200 / 50);
  FUZZ_CHECK(s.kind != LineKind::kFd || (s.fd >= 0 && s.fd <= 1000000));
  FUZZ_CHECK(s.kind != LineKind::kDevice || (!s.path.empty() && s.path[0] == '/'));
  FUZZ_CHECK(s.kind != LineKind::kTelnet || s.telnet);
  FUZZ_CHECK(!s.server || s.kind == LineKind::kTcp || s.kind == LineKind::kTelnet || s.kind == LineKind::kUnix);
  FUZZ_CHECK(s.server || s.port != 0 || (s.kind != LineKind::kTcp && s.kind != LineKind::kTelnet));
  PortSetting again;
  const std::string text = TextOf(s);
  FUZZ_CHECK(pc::uart::ParsePortSetting(com, text, again, error));
  FUZZ_CHECK(SamePort(s, again));
}

void CheckConsole(const std::string& value) {
  set::ConsoleSetting c;
  FUZZ_CHECK(set::ParseConsole(value, c));
  FUZZ_CHECK(c.mode == "auto" || c.mode == "tty" || c.mode == "none");
  // Read back from its parts, it is the same console.
  std::string text = c.socket.empty() ? std::string(c.mode) : std::string(c.mode) + ",socket:" + std::string(c.socket);
  set::ConsoleSetting again;
  FUZZ_CHECK(set::ParseConsole(text, again));
  FUZZ_CHECK(again.mode == c.mode && again.socket == c.socket);
  FUZZ_CHECK(value.size() >= c.socket.size() &&
             value.compare(value.size() - c.socket.size(), c.socket.size(), std::string(c.socket)) == 0);
}

// The clock turns host time into machine time by the rate and back; a week
// of either must stay far inside the 64-bit microseconds and nanoseconds
// both are counted in.
void CheckClockRate(const std::string& value) {
  const double rate = set::PositiveFactor(value);
  FUZZ_CHECK(rate > 0 && std::isfinite(rate));
  const double weekMicros = 7 * 86400e6;
  FUZZ_CHECK(weekMicros * rate < 0x1p62);
  FUZZ_CHECK(weekMicros / rate * 1000 < 0x1p62);
}

// One entry set on its own: what Get hands out agrees with what the check
// said of it, and what uses the value can.
void CheckAccepted(const std::string& name, const std::string& value, bool warned) {
  if (setenv(name.c_str(), value.c_str(), 1) != 0) return;  // a name the C library refuses
  const char* got = set::Get(name);
  if (warned || value.empty()) {
    FUZZ_CHECK(got == nullptr);
  } else {
    FUZZ_CHECK(got != nullptr && value == got);
    if (name == "VIREO_CONSOLE") CheckConsole(value);
    if (name == "VIREO_CLOCK_RATE") CheckClockRate(value);
    if (name == "VIREO_CLOCK_START") {
      const int t = set::TimeOfDaySeconds(value);
      FUZZ_CHECK(t >= 0 && t < 86400);
    }
    if (name == "VIREO_HEAP") FUZZ_CHECK(std::strtoull(value.c_str(), nullptr, 10) <= (1u << 30));
    if (name == "VIREO_AUDIO") {
      const music::AudioSetting a = music::ParseAudioSetting(got);
      FUZZ_CHECK(a.warning.empty());
      FUZZ_CHECK(a.output != music::AudioOutput::kWav || "wav:" + a.wavPath == value);
    }
  }
  unsetenv(name.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> environment;
  const std::string all(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start <= all.size();) {
    const size_t end = std::min(all.find('\0', start), all.size());
    environment.push_back(all.substr(start, end - start));
    start = end + 1;
  }

  const std::vector<std::string> warnings = set::Warnings(environment);
  std::vector<std::string> oneByOne;
  for (const std::string& entry : environment) {
    const std::vector<std::string> w = set::Warnings({entry});
    FUZZ_CHECK(w.size() <= 1);
    oneByOne.insert(oneByOne.end(), w.begin(), w.end());
    const size_t eq = entry.find('=');
    const bool ours = entry.rfind("VIREO_", 0) == 0 && eq != std::string::npos;
    FUZZ_CHECK(ours || w.empty());
    if (!ours) continue;
    const std::string name = entry.substr(0, eq), value = entry.substr(eq + 1);
    for (const std::string& line : w) {
      FUZZ_CHECK(Shown(line));
      if (!set::IsSetting(name)) {
        FUZZ_CHECK(line.find(" is not a setting") != std::string::npos);
        // The hint comes last: "... (did you mean NAME?); ignored".
        const std::string end = "?); ignored";
        const size_t hint = line.rfind("(did you mean ");
        if (hint != std::string::npos && line.size() >= end.size() &&
            line.compare(line.size() - end.size(), end.size(), end) == 0 && hint + 14 < line.size() - end.size())
          FUZZ_CHECK(set::IsSetting(line.substr(hint + 14, line.size() - end.size() - hint - 14)));
      } else {
        FUZZ_CHECK(line.rfind(name + "=", 0) == 0);
      }
    }
    if (!set::IsSetting(name)) continue;
    CheckAccepted(name, value, !w.empty());
    if (name.rfind("VIREO_COM", 0) == 0) CheckPort(name.back() - '0', value);
  }
  FUZZ_CHECK(warnings == oneByOne);
  return 0;
}
