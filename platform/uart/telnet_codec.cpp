#include "platform/uart/telnet_codec.h"

#include <libtelnet.h>

namespace pc::uart {
namespace {

// What we offer (us) and ask of the peer (him); every other option is
// refused by the library.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

constexpr uint8_t kCr = 0x0D, kLf = 0x0A, kNul = 0x00;
constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;

// What the subnegotiation filter does with a byte of the peer's stream.
enum class Keep : uint8_t {
  kPass,       // to the library as it is
  kHold,       // an IAC: what follows decides
  kPassAfter,  // the held IAC, then this byte
  kDrop,       // part of a subnegotiation
  kReread,     // ends a subnegotiation abnormally: read again as after IAC
};

enum ByteClass : uint8_t { kIacByte, kSbByte, kSeByte, kVerbByte, kOtherByte, kByteClasses };

ByteClass ClassOf(uint8_t b) {
  if (b == kIac) return kIacByte;
  if (b == kSb) return kSbByte;
  if (b == kSe) return kSeByte;
  if (b >= kWill && b <= kDont) return kVerbByte;
  return kOtherByte;
}

// The states of TelnetCodec::InState, in its order.
constexpr uint8_t kInData = 0, kInIac = 1, kInOption = 2, kInSub = 3, kInSubIac = 4, kInStates = 5;

struct Step {
  uint8_t next;
  Keep keep;
};

// [state][byte class: IAC, SB, SE, WILL to DONT, any other].
// clang-format off
constexpr Step kFilter[kInStates][kByteClasses] = {
    /* data */ {{kInIac, Keep::kHold}, {kInData, Keep::kPass}, {kInData, Keep::kPass}, {kInData, Keep::kPass},
                {kInData, Keep::kPass}},
    /* IAC */ {{kInData, Keep::kPassAfter}, {kInSub, Keep::kDrop}, {kInData, Keep::kPassAfter},
               {kInOption, Keep::kPassAfter}, {kInData, Keep::kPassAfter}},
    /* option */ {{kInData, Keep::kPass}, {kInData, Keep::kPass}, {kInData, Keep::kPass}, {kInData, Keep::kPass},
                  {kInData, Keep::kPass}},
    /* SB */ {{kInSubIac, Keep::kDrop}, {kInSub, Keep::kDrop}, {kInSub, Keep::kDrop}, {kInSub, Keep::kDrop},
              {kInSub, Keep::kDrop}},
    /* SB IAC */ {{kInSub, Keep::kDrop}, {kInIac, Keep::kReread}, {kInData, Keep::kDrop},
                  {kInIac, Keep::kReread}, {kInIac, Keep::kReread}},
};
// clang-format on

}  // namespace

TelnetCodec::TelnetCodec() { t_ = telnet_init(kOptions, &TelnetCodec::OnEvent, 0, this); }

TelnetCodec::~TelnetCodec() {
  if (t_) telnet_free(t_);
}

void TelnetCodec::Start() {
  telnet_negotiate(t_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(t_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(t_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(t_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(t_, TELNET_DO, TELNET_TELOPT_SGA);
}

void TelnetCodec::StartAgreed() {
  Start();
  // The client's answers to each offer, as it gave them to the BBS.
  const char answers[] = {'\xff', '\xfd', TELNET_TELOPT_BINARY, '\xff', '\xfb', TELNET_TELOPT_BINARY,
                          '\xff', '\xfd', TELNET_TELOPT_ECHO,   '\xff', '\xfd', TELNET_TELOPT_SGA,
                          '\xff', '\xfb', TELNET_TELOPT_SGA};
  telnet_recv(t_, answers, sizeof answers);
  wire_.clear();
}

void TelnetCodec::OnEvent(telnet_t*, telnet_event_t* ev, void* user) {
  auto* self = static_cast<TelnetCodec*>(user);
  switch (ev->type) {
    case TELNET_EV_DATA: self->Data(ev->data.buffer, ev->data.size); break;
    case TELNET_EV_SEND: self->wire_.append(ev->data.buffer, ev->data.size); break;
    case TELNET_EV_WILL:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->peerBinary_ = true;
      break;
    case TELNET_EV_WONT:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->peerBinary_ = false;
      break;
    case TELNET_EV_DO:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->ourBinary_ = true;
      break;
    case TELNET_EV_DONT:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->ourBinary_ = false;
      break;
    default: break;  // commands, subnegotiations, warnings: nothing for the door
  }
}

// A peer that does not send binary ends a line NVT fashion, with CR NUL or
// CR LF; the door hears one CR either way.
void TelnetCodec::Data(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(p[i]);
    if (!peerBinary_ && cr_ == CrState::kAfterCr) {
      cr_ = CrState::kData;
      if (b == kNul || b == kLf) continue;
    }
    if (!peerBinary_ && b == kCr) cr_ = CrState::kAfterCr;
    out_->push_back({b, 0});
  }
}

// None of the options we agree to has a subnegotiation, so a peer's SB is
// one of a refused option, or the start of compressed input (COMPRESS2),
// which only a server may send and which would make the library inflate
// whatever follows. The library never sees one: it would buffer up to its
// limit and then hand the rest of a long one on as data, that is as keys.
void TelnetCodec::DropSubnegotiations(const uint8_t* raw, size_t n, std::string& kept) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = raw[i];
    Step step = kFilter[static_cast<uint8_t>(in_)][ClassOf(b)];
    if (step.keep == Keep::kReread) step = kFilter[kInIac][ClassOf(b)];
    in_ = static_cast<InState>(step.next);
    switch (step.keep) {
      case Keep::kPassAfter: kept.push_back(static_cast<char>(kIac)); [[fallthrough]];
      case Keep::kPass: kept.push_back(static_cast<char>(b)); break;
      case Keep::kHold:
      case Keep::kDrop:
      case Keep::kReread: break;
    }
  }
}

void TelnetCodec::Decode(const uint8_t* raw, size_t n, std::vector<RxByte>& out) {
  kept_.clear();
  DropSubnegotiations(raw, n, kept_);
  out_ = &out;
  telnet_recv(t_, kept_.data(), kept_.size());
  out_ = nullptr;
}

void TelnetCodec::SendBreak() { telnet_iac(t_, TELNET_BREAK); }

void TelnetCodec::Encode(const uint8_t* data, size_t n) {
  if (ourBinary_) {
    sentCr_ = CrState::kData;
    telnet_send(t_, reinterpret_cast<const char*>(data), n);
    return;
  }
  // Outside binary mode a CR is followed by LF or NUL. The NUL of a CR that
  // ended the last piece goes out with the next one, unless that starts
  // with the LF.
  const char nul = 0;
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (sentCr_ == CrState::kAfterCr && data[i] != kLf) {
      telnet_send(t_, reinterpret_cast<const char*>(data + start), i - start);
      telnet_send(t_, &nul, 1);
      start = i;
    }
    sentCr_ = data[i] == kCr ? CrState::kAfterCr : CrState::kData;
  }
  telnet_send(t_, reinterpret_cast<const char*>(data + start), n - start);
}

}  // namespace pc::uart
