// What a caller's client sends the door server before their door starts:
// any bytes to the telnet handshake (with and without --ask-name) and to
// the RLogin greeting, in pieces, with time passing between them.
//
// Input: a first byte choosing the handshake (0 telnet, 1 telnet asking the
// name, 2 RLogin), then pieces, each a length byte n, n bytes and a byte
// of milliseconds that pass after it.
//
// Checked: the server's answers stay within a bound of what was sent (a
// client cannot make it send without end); once done, the caller's name is
// one the door record holds (Guest, or 1 to 30 printable characters), the
// terminal type is printable and short, and an RLogin door is one of those
// it could choose; a refused greeting says so with a byte 1 and a line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/vireo-node/server/rlogin_handshake.h"
#include "tools/vireo-node/server/telnet_handshake.h"

namespace {

using vnode::server::AcceptableName;
using vnode::server::Caller;
using vnode::server::Clock;
using vnode::server::RloginHandshake;
using vnode::server::TelnetHandshake;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckCaller(const Caller& c) {
  Check(AcceptableName(c.name));
  Check(c.terminal.size() <= 64);
  for (char ch : c.terminal) Check(ch >= 0x20 && ch < 0x7F);
  Check(c.columns >= 0 && c.columns <= 65535 && c.rows >= 0 && c.rows <= 65535);
  Check(c.speed >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int kind = data[0] % 3;
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  const std::vector<std::string> doors = {"pager1", "/doors/pager2"};
  TelnetHandshake telnet(now, kind == 1);
  RloginHandshake rlogin(doors);
  size_t sent = 0, answered = 0;
  answered += kind == 2 ? rlogin.TakeOutput().size() : telnet.TakeOutput().size();
  const size_t opening = answered;
  for (size_t at = 1; at < size;) {
    const size_t n = std::min<size_t>(data[at], size - at - 1);
    const uint8_t* piece = data + at + 1;
    at += 1 + n;
    const int ms = at < size ? data[at++] : 0;
    sent += n;
    if (kind == 2) {
      rlogin.Feed(piece, n, now);
      now += std::chrono::milliseconds(ms);
      rlogin.Tick(now);
      const std::string out = rlogin.TakeOutput();
      answered += out.size();
      if (!out.empty() && out[0] == '\x01') Check(rlogin.Failed() && out.back() == '\n');
      if (rlogin.Failed()) break;
    } else {
      telnet.Feed(piece, n, now);
      now += std::chrono::milliseconds(ms);
      telnet.Tick(now);
      answered += telnet.TakeOutput().size();
    }
    // A few answers for each byte at most: the echo and its erasing, a
    // refusal or a subnegotiation's reply, the prompt once.
    Check(answered <= opening + 64 + 8 * sent);
  }
  if (kind == 2 && rlogin.Done()) {
    CheckCaller(rlogin.Result());
    Check(rlogin.Result().door == doors[0] || rlogin.Result().door == doors[1]);
  }
  if (kind != 2 && telnet.Done()) CheckCaller(telnet.Result());
  return 0;
}
