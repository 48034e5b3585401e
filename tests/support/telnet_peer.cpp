/*
 * Wraps one libtelnet state machine, which does the option answers and the escaping. Bytes given
 * to Receive go through telnet_recv, which calls the lambda before it returns: data events pass
 * through Data to data_, and outgoing bytes go to send_. Send also ends in send_.
 */
#include "tests/support/telnet_peer.h"

#include <libtelnet.h>

#include <stdexcept>
#include <utility>

namespace test_support {

namespace {

// Each row holds an option, what this end does and what it lets the server do; the row with -1
// ends the table.
const telnet_telopt_t kBinaryClient[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};
const telnet_telopt_t kNvtClient[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetPeer::TelnetPeer(Mode mode, Bytes send, Bytes data)
    : mode_(mode), send_(std::move(send)), data_(std::move(data)) {
  t_ = telnet_init(
      mode == Mode::kNvt ? kNvtClient : kBinaryClient,
      [](telnet_t*, telnet_event_t* ev, void* user) {
        auto* self = static_cast<TelnetPeer*>(user);
        if (ev->type == TELNET_EV_DATA) self->Data(ev->data.buffer, ev->data.size);
        else if (ev->type == TELNET_EV_SEND) self->send_(ev->data.buffer, ev->data.size);
      },
      0, this);
  if (!t_) throw std::runtime_error("telnet_init failed");
}

TelnetPeer::~TelnetPeer() { telnet_free(t_); }

void TelnetPeer::Receive(const char* bytes, size_t size) { telnet_recv(t_, bytes, size); }

void TelnetPeer::Data(const char* bytes, size_t size) {
  if (mode_ == Mode::kBinary) {
    data_(bytes, size);
    return;
  }
  // Outside binary mode the server sends a lone CR as CR NUL.
  std::string out;
  // In NVT mode "a\r\0b" comes out as "a\rb". afterCr_ outlives the call, so a NUL that opens the
  // next read is still dropped.
  for (size_t i = 0; i < size; ++i) {
    const char c = bytes[i];
    if (afterCr_ && c == '\0') {
      afterCr_ = false;
      continue;
    }
    afterCr_ = c == '\r';
    out += c;
  }
  data_(out.data(), out.size());
}

void TelnetPeer::Send(const std::string& keys) {
  std::string out;
  for (char c : keys) {
    out += c;
    if (c == '\r' && mode_ == Mode::kNvt) out += '\0';
  }
  telnet_send(t_, out.data(), out.size());
}

}  // namespace test_support
