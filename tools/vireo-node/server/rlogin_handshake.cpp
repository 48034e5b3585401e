/*
 * Reads an RLogin client's opening bytes as a small state machine that does no input or output of
 * its own. Feed collects the greeting byte by byte until its fourth zero; Greeting then either
 * refuses it or fills in the caller, queues the accepting zero byte and asks for the window size.
 * What follows goes to Window, which ends the handshake on a full escape or on the first byte that
 * cannot belong to one. Tick ends it when the size is late, so a client that never answers still
 * gets through.
 */
#include "tools/vireo-node/server/rlogin_handshake.h"

#include <strings.h>

#include <cstdlib>
#include <utility>

namespace vnode::server {
namespace {

// A greeting of four fields this long at most; anything longer is not a
// client's.
constexpr size_t kLongestGreeting = 256;
constexpr size_t kLongestField = 64;
// The window-size escape: two bytes 0xFF, two 's', then rows, columns,
// width and height in pixels, each two bytes, most significant first.
constexpr char kWindowMagic[] = "\xff\xffss";
constexpr size_t kWindowEscape = 12;

bool PrintableField(const std::string& s) {
  if (s.size() > kLongestField) return false;
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

}  // namespace

RloginHandshake::RloginHandshake(std::vector<std::string> doors) : doors_(std::move(doors)) {
  caller_.kind = LineKind::kRlogin;
  if (!doors_.empty()) caller_.door = doors_.front();
}

bool RloginHandshake::TakeWindowRequest() { return std::exchange(askWindow_, false); }

// The reason replaces whatever output was queued, and no later input is looked at, since Feed acts
// only in the greeting and window phases.
void RloginHandshake::Refuse(const std::string& why) {
  failure_ = why;
  out_ = "\x01" + why + "\n";
  phase_ = Phase::kFailed;
}

void RloginHandshake::Greeting() {
  // "\0client\0server\0terminal/speed\0"
  std::vector<std::string> fields;
  // Starts past the leading zero. "\0ann\0pager1\0vt100/38400\0" gives "ann", "pager1" and
  // "vt100/38400"; Feed calls this only with four zeros present, so each find succeeds.
  size_t at = 1;
  for (int k = 0; k < 3; ++k) {
    const size_t end = greeting_.find('\0', at);
    fields.push_back(greeting_.substr(at, end - at));
    at = end + 1;
  }
  const std::string& client = fields[0];
  const std::string& server = fields[1];
  const std::string& terminal = fields[2];
  if (!AcceptableName(client)) {
    Refuse("The name must be 1 to " + std::to_string(kMaxNameLength) + " printable characters.");
    return;
  }
  if (!PrintableField(server) || !PrintableField(terminal)) {
    Refuse("The server user or terminal is not printable text of at most 64 characters.");
    return;
  }
  caller_.name = client;
  // A door is named as --door gives it, or by its file name alone.
  for (const std::string& door : doors_) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0: the whole name is compared. When
    // nothing matches, the constructor's choice of the first door stands.
    const std::string file = door.substr(door.rfind('/') + 1);
    if (strcasecmp(door.c_str(), server.c_str()) == 0 || strcasecmp(file.c_str(), server.c_str()) == 0)
      caller_.door = door;
  }
  const size_t slash = terminal.find('/');
  caller_.terminal = terminal.substr(0, slash);
  if (slash != std::string::npos) {
    const long speed = std::strtol(terminal.c_str() + slash + 1, nullptr, 10);
    // strtol gives 0 for text that is no number, which leaves the speed at its default.
    if (speed > 0) caller_.speed = speed;
  }
  out_ += '\0';
  askWindow_ = true;
  phase_ = Phase::kWindow;
}

void RloginHandshake::Window(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n && phase_ == Phase::kWindow; ++i) {
    window_ += static_cast<char>(data[i]);
    const size_t have = window_.size();
    if (have <= 4 && window_.compare(0, have, kWindowMagic, have) != 0) {
      // Typing, not the escape: the client will not say its size.
      phase_ = Phase::kDone;
    } else if (have == kWindowEscape) {
      const auto* w = reinterpret_cast<const uint8_t*>(window_.data());
      // Bytes 0, 24, 0, 80 after the magic make 24 rows and 80 columns; the pixel sizes are not
      // used.
      caller_.rows = w[4] << 8 | w[5];
      caller_.columns = w[6] << 8 | w[7];
      phase_ = Phase::kDone;
    }
  }
}

void RloginHandshake::Feed(const uint8_t* data, size_t n, Clock::time_point now) {
  size_t i = 0;
  while (phase_ == Phase::kGreeting && i < n) {
    greeting_ += static_cast<char>(data[i++]);
    if (greeting_[0] != '\0') {
      Refuse("This is not an RLogin greeting.");
      return;
    }
    size_t zeros = 0;
    for (char c : greeting_) zeros += c == '\0';
    if (zeros == 4) {
      // Set before Greeting enters the window phase, so Deadline and Tick have a bound from its
      // first moment.
      windowBound_ = now + kWindowSizeBound;
      Greeting();
    } else if (greeting_.size() >= kLongestGreeting) {
      Refuse("The greeting is too long.");
      return;
    }
  }
  // One read may hold the greeting and the start of the escape; the bytes left over are not lost.
  if (phase_ == Phase::kWindow) Window(data + i, n - i);
  Tick(now);
}

void RloginHandshake::Tick(Clock::time_point now) {
  if (phase_ == Phase::kWindow && now >= windowBound_) phase_ = Phase::kDone;
}

Clock::time_point RloginHandshake::Deadline() const {
  return phase_ == Phase::kWindow ? windowBound_ : Clock::time_point::max();
}

}  // namespace vnode::server
