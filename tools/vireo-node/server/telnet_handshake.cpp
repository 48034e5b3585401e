/*
 * Settles a telnet caller's options through libtelnet, gathers what the client tells into caller_,
 * and can then read a typed name. Bytes given to Feed pass first through Scan, which marks
 * answered offers and filters subnegotiations, then to libtelnet, whose events return through
 * Handler to OnEvent and on to Data or Subnegotiation. Everything to be sent, libtelnet's own
 * replies included, collects in out_ until TakeOutput. The phase only moves forward: negotiation
 * ends when nothing is outstanding or the time bound has passed, then comes the name if it is
 * asked for, then done.
 */
#include "tools/vireo-node/server/telnet_handshake.h"

#include <libtelnet.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>

namespace vnode::server {
namespace {

constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kWont = 252, kDont = 254;
// RFC 2066, which libtelnet does not name.
constexpr uint8_t kCharsetOption = 42;
constexpr uint8_t kCharsetRequest = 1, kCharsetAccepted = 2, kCharsetRejected = 3;
constexpr uint8_t kTspeedIs = 0, kTspeedSend = 1;

// What we offer and what we let the client turn on; libtelnet refuses the
// rest.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},  {TELNET_TELOPT_TSPEED, TELNET_WONT, TELNET_DO},
    {kCharsetOption, TELNET_WILL, TELNET_DO},       {-1, 0, 0},
};

// The subnegotiations read; any other is dropped before libtelnet sees it
// (COMPRESS2 would make it inflate what follows), and so is one longer
// than any of these needs.
bool Read(uint8_t option) {
  // An option handled in Subnegotiation must be listed here too, or Scan drops its data before any
  // event is raised.
  return option == TELNET_TELOPT_NAWS || option == TELNET_TELOPT_TTYPE || option == TELNET_TELOPT_TSPEED ||
         option == kCharsetOption;
}
constexpr size_t kLongestSubnegotiation = 512;

// The longest terminal type kept, and what it may hold.
constexpr size_t kLongestTerminal = 40;
std::string Printable(const char* p, size_t n, size_t most) {
  std::string s;
  // The space (0x20) is left out along with control and non-ASCII bytes, so the result may be
  // shorter than the input, or empty.
  for (size_t i = 0; i < n && s.size() < most; ++i)
    if (p[i] > 0x20 && p[i] < 0x7F) s += p[i];
  return s;
}

bool Named(const std::string& name, std::initializer_list<const char*> names) {
  // The whole name must match, in any case: "utf-8" counts as UTF-8, "UTF-8x" does not.
  for (const char* n : names)
    if (strcasecmp(name.c_str(), n) == 0) return true;
  return false;
}
bool IsUtf8(const std::string& name) { return Named(name, {"UTF-8", "UTF8"}); }
bool IsCp437(const std::string& name) { return Named(name, {"IBM437", "CP437", "IBM-437", "437"}); }

void Handler(telnet_t*, telnet_event_t* ev, void* self) { static_cast<TelnetHandshake*>(self)->OnEvent(ev); }

}  // namespace

TelnetHandshake::TelnetHandshake(Clock::time_point now, bool askName)
    : askName_(askName), bound_(now + kNegotiationBound) {
  caller_.kind = LineKind::kTelnet;
  // libtelnet keeps this as the pointer it gives back to Handler, so the object must stay at its
  // address until the destructor frees t_.
  t_ = telnet_init(kOptions, Handler, 0, this);
  struct Asked {
    Offer offer;
    unsigned char verb, option;
  };
  // The door's own offers first, in its order, then what we only read.
  const Asked asked[] = {
      {kBinaryOut, TELNET_WILL, TELNET_TELOPT_BINARY}, {kBinaryIn, TELNET_DO, TELNET_TELOPT_BINARY},
      {kEcho, TELNET_WILL, TELNET_TELOPT_ECHO},        {kSgaOut, TELNET_WILL, TELNET_TELOPT_SGA},
      {kSgaIn, TELNET_DO, TELNET_TELOPT_SGA},          {kNaws, TELNET_DO, TELNET_TELOPT_NAWS},
      {kTtype, TELNET_DO, TELNET_TELOPT_TTYPE},        {kTspeed, TELNET_DO, TELNET_TELOPT_TSPEED},
      {kCharset, TELNET_WILL, kCharsetOption},
  };
  // Each call raises a SEND event at once, so the offers already wait in out_ when the constructor
  // returns.
  for (const Asked& a : asked) telnet_negotiate(t_, a.verb, a.option);
}

TelnetHandshake::~TelnetHandshake() { telnet_free(t_); }

std::string TelnetHandshake::TakeOutput() { return std::move(out_); }

void TelnetHandshake::OnEvent(telnet_event_t* ev) {
  switch (ev->type) {
    case TELNET_EV_SEND: out_.append(ev->data.buffer, ev->data.size); break;
    case TELNET_EV_DATA: Data(ev->data.buffer, ev->data.size); break;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT: {
      // As a refused offer raises no event, false here means the client withdrew something it had
      // agreed to; that also ends the wait for its data.
      const bool on = ev->type == TELNET_EV_WILL;
      switch (ev->neg.telopt) {
        case TELNET_TELOPT_BINARY: agreed_[kBinaryIn] = on; break;
        case TELNET_TELOPT_SGA: agreed_[kSgaIn] = on; break;
        case TELNET_TELOPT_NAWS: awaitNaws_ = on; break;
        case TELNET_TELOPT_TTYPE:
          // Agreeing to the option is only half of it: the value comes in a later subnegotiation,
          // and this flag keeps the negotiation open until then.
          awaitTtype_ = on;
          if (on) telnet_ttype_send(t_);
          break;
        case TELNET_TELOPT_TSPEED:
          awaitTspeed_ = on;
          if (on) {
            const char send = static_cast<char>(kTspeedSend);
            telnet_subnegotiation(t_, TELNET_TELOPT_TSPEED, &send, 1);
          }
          break;
        default: break;
      }
      break;
    }
    case TELNET_EV_DO:
    case TELNET_EV_DONT: {
      const bool on = ev->type == TELNET_EV_DO;
      switch (ev->neg.telopt) {
        case TELNET_TELOPT_BINARY: agreed_[kBinaryOut] = on; break;
        case TELNET_TELOPT_ECHO: agreed_[kEcho] = on; break;
        case TELNET_TELOPT_SGA: agreed_[kSgaOut] = on; break;
        case kCharsetOption:
          awaitCharset_ = on;
          if (on) {
            // Ours in the order we would have them.
            const std::string request = std::string(1, static_cast<char>(kCharsetRequest)) + ";UTF-8;IBM437";
            telnet_subnegotiation(t_, kCharsetOption, request.data(), request.size());
          }
          break;
        default: break;
      }
      break;
    }
    case TELNET_EV_TTYPE:
      // The terminal type is taken from libtelnet's parsed event, which is why Subnegotiation has
      // no branch for it.
      if (ev->ttype.cmd == TELNET_TTYPE_IS && ev->ttype.name) {
        caller_.terminal = Printable(ev->ttype.name, std::char_traits<char>::length(ev->ttype.name), kLongestTerminal);
        awaitTtype_ = false;
      }
      break;
    case TELNET_EV_SUBNEGOTIATION: Subnegotiation(ev->sub.telopt, ev->sub.buffer, ev->sub.size); break;
    default: break;  // other commands, warnings: nothing the session needs
  }
}

void TelnetHandshake::Subnegotiation(uint8_t option, const char* p, size_t n) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  if (option == TELNET_TELOPT_NAWS && n == 4) {
    // Two 16-bit numbers, high byte first: 0, 132, 0, 50 gives 132 columns and 50 rows. A zero is
    // stored as it came.
    caller_.columns = b[0] << 8 | b[1];
    caller_.rows = b[2] << 8 | b[3];
    awaitNaws_ = false;
  } else if (option == TELNET_TELOPT_TSPEED && n > 1 && b[0] == kTspeedIs) {
    // "transmit,receive": the terminal's own speed, as it sends.
    const std::string speeds(p + 1, n - 1);
    char* end = nullptr;
    // strtol stops at the comma, so "38400,19200" gives 38400. Text without a leading positive
    // number leaves the speed as it was, but still ends the wait.
    const long speed = std::strtol(speeds.c_str(), &end, 10);
    if (end != speeds.c_str() && speed > 0) caller_.speed = speed;
    awaitTspeed_ = false;
  } else if (option == kCharsetOption && n > 0) {
    Charset(p, n);
  }
}

void TelnetHandshake::Charset(const char* p, size_t n) {
  // Reading p[0] relies on Subnegotiation having checked that n is above 0.
  const uint8_t command = static_cast<uint8_t>(p[0]);
  if (command == kCharsetAccepted || command == kCharsetRejected) {
    if (command == kCharsetAccepted) {
      const std::string name(p + 1, n - 1);
      // An accepted name that is neither of the two leaves the charset unchanged.
      caller_.charset = IsUtf8(name) ? AgreedCharset::kUtf8 : IsCp437(name) ? AgreedCharset::kCp437 : caller_.charset;
    }
    awaitCharset_ = false;
    return;
  }
  if (command != kCharsetRequest) return;
  // The client's own request: a separator, then the names it would take.
  std::string list(p + 1, n - 1);
  constexpr std::string_view kTtable = "[TTABLE]";
  // Removes the marker and the one byte after it, so that the separator comes first again. A list
  // that holds nothing but the marker becomes empty and is answered with a rejection.
  if (list.compare(0, kTtable.size(), kTtable) == 0) list.erase(0, std::min(list.size(), kTtable.size() + 1));
  std::string utf8, cp437;
  if (!list.empty()) {
    const char sep = list[0];
    // With ";latin1;CP437" the separator is ";", the names start at 1 and 8, and at ends at 14,
    // past the size of 13. The last name needs no separator after it.
    for (size_t at = 1; at <= list.size();) {
      size_t end = list.find(sep, at);
      if (end == std::string::npos) end = list.size();
      const std::string name = list.substr(at, end - at);
      if (utf8.empty() && IsUtf8(name)) utf8 = name;
      if (cp437.empty() && IsCp437(name)) cp437 = name;
      at = end + 1;
    }
  }
  // UTF-8 wins wherever it stands in the client's list. The reply repeats the name in the client's
  // own spelling; with no match it is the rejected byte alone.
  const std::string& chosen = !utf8.empty() ? utf8 : cp437;
  std::string reply(1, static_cast<char>(chosen.empty() ? kCharsetRejected : kCharsetAccepted));
  reply += chosen;
  telnet_subnegotiation(t_, kCharsetOption, reply.data(), reply.size());
  if (!chosen.empty()) caller_.charset = !utf8.empty() ? AgreedCharset::kUtf8 : AgreedCharset::kCp437;
  // Answering the client's request also settles ours, so the negotiation no longer waits for a
  // reply to it.
  awaitCharset_ = false;
}

void TelnetHandshake::Verb(uint8_t verb, uint8_t option) {
  // BINARY and SGA are offered in both directions, so the verb decides which of the two offers is
  // answered. The other options count only when the verb fits the one direction offered.
  const bool his = verb == kWill || verb == kWont;  // an answer to our DO
  switch (option) {
    case TELNET_TELOPT_BINARY: answered_[his ? kBinaryIn : kBinaryOut] = true; break;
    case TELNET_TELOPT_SGA: answered_[his ? kSgaIn : kSgaOut] = true; break;
    case TELNET_TELOPT_ECHO:
      if (!his) answered_[kEcho] = true;
      break;
    case TELNET_TELOPT_NAWS:
      if (his) answered_[kNaws] = true;
      break;
    case TELNET_TELOPT_TTYPE:
      if (his) answered_[kTtype] = true;
      break;
    case TELNET_TELOPT_TSPEED:
      if (his) answered_[kTspeed] = true;
      break;
    case kCharsetOption:
      if (!his) answered_[kCharset] = true;
      break;
    default: break;
  }
}

// Passes the client's bytes on to libtelnet, but for the subnegotiations
// it does not read, which are dropped whole; notes which of our offers each
// verb answers (libtelnet tells of a refusal of an offer only by silence).
void TelnetHandshake::Scan(const uint8_t* data, size_t n, std::string& kept) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    // The state lives in members, so a command split between two Feed calls goes on where it
    // stopped.
    switch (in_) {
      case In::kData:
        if (b == kIac) in_ = In::kIac;
        else kept += static_cast<char>(b);
        break;
      case In::kIac:
        if (b == kSb) {
          in_ = In::kSbOption;
          break;
        }
        // The pair is passed on unchanged, so a doubled 255 still reaches libtelnet as an escaped
        // data byte.
        kept += static_cast<char>(kIac);
        kept += static_cast<char>(b);
        // The range 251 to 254 takes in DO (253) as well, which has no constant here.
        if (b >= kWill && b <= kDont) {
          verb_ = b;
          in_ = In::kVerb;
        } else {
          in_ = In::kData;
        }
        break;
      case In::kVerb:
        kept += static_cast<char>(b);
        Verb(verb_, b);
        in_ = In::kData;
        break;
      case In::kSbOption:
        keepSb_ = Read(b);
        sbLength_ = 0;
        sb_ = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(b)};
        in_ = In::kSb;
        break;
      case In::kSb:
        if (b == kIac) {
          in_ = In::kSbIac;
          break;
        }
        // Counts the bytes after the option, an escaped 255 as one: the 512th is still kept, the
        // 513th discards the whole subnegotiation. Scanning goes on to its end, so the rest is not
        // taken for typed data.
        if (++sbLength_ > kLongestSubnegotiation) keepSb_ = false;
        if (keepSb_) sb_ += static_cast<char>(b);
        break;
      case In::kSbIac:
        if (b == kIac) {
          if (++sbLength_ > kLongestSubnegotiation) keepSb_ = false;
          // Stays doubled, because libtelnet will undo the escape itself.
          if (keepSb_) sb_ += "\xff\xff";
          in_ = In::kSb;
        } else if (b == kSe) {
          if (keepSb_) kept += sb_ + "\xff\xf0";
          in_ = In::kData;
        } else {
          // A subnegotiation cut short by another command: dropped, and
          // the byte read as the command it starts.
          in_ = In::kIac;
          // Cancels the loop's increment so the same byte is read again in kIac. At i == 0 the
          // unsigned value wraps and the increment brings it back to 0.
          --i;
        }
        break;
    }
  }
}

void TelnetHandshake::Feed(const uint8_t* data, size_t n, Clock::time_point now) {
  std::string kept;
  Scan(data, n, kept);
  telnet_recv(t_, kept.data(), kept.size());
  // Must follow telnet_recv: Scan has marked a WILL as answered, but only libtelnet's event sets
  // the wait for its value. Checked in between, the negotiation could end before the window size
  // arrives.
  if (phase_ == Phase::kNegotiating && !Outstanding()) NegotiationOver();
  Tick(now);
}

void TelnetHandshake::Tick(Clock::time_point now) {
  if (phase_ == Phase::kNegotiating && now >= bound_) NegotiationOver();
}

Clock::time_point TelnetHandshake::Deadline() const {
  // Typing the name has no time limit here, so after the negotiation there is no deadline.
  return phase_ == Phase::kNegotiating ? bound_ : Clock::time_point::max();
}

bool TelnetHandshake::Outstanding() const {
  // A client that answers nothing leaves these false, and only the bound ends the negotiation.
  for (bool a : answered_)
    if (!a) return true;
  return awaitNaws_ || awaitTtype_ || awaitTspeed_ || awaitCharset_;
}

void TelnetHandshake::Send(const std::string& text) { telnet_send(t_, text.data(), text.size()); }

void TelnetHandshake::NegotiationOver() {
  // Taken once, at this moment: options agreed later still change agreed_, but not this result.
  // The client's own SGA is not required.
  caller_.telnetAgreed = agreed_[kBinaryOut] && agreed_[kBinaryIn] && agreed_[kEcho] && agreed_[kSgaOut];
  if (!askName_) {
    caller_.name = "Guest";
    phase_ = Phase::kDone;
    return;
  }
  phase_ = Phase::kName;
  Send("\r\nYour name: ");
}

// Typing ahead while the options are settled is not kept: the door begins
// with its own screen.
void TelnetHandshake::Data(const char* p, size_t n) {
  // Once Enter ends the name, the rest of the same buffer is ignored too.
  for (size_t i = 0; i < n && phase_ == Phase::kName; ++i) {
    const auto b = static_cast<uint8_t>(p[i]);
    const bool afterCr = afterCr_;
    afterCr_ = b == '\r';
    if (afterCr && (b == '\n' || b == 0)) continue;
    if (b == '\r' || b == '\n') {
      while (!typed_.empty() && typed_.back() == ' ') typed_.pop_back();
      const size_t lead = typed_.find_first_not_of(' ');
      // "  Ann  " becomes "Ann"; an empty line or one of only spaces gives "Guest".
      caller_.name = lead == std::string::npos ? "Guest" : typed_.substr(lead);
      Send("\r\n");
      phase_ = Phase::kDone;
    } else if (b == 8 || b == 127) {
      if (typed_.empty()) continue;
      // Only single-byte printable characters are stored, so one byte is one column, and "\b \b"
      // wipes exactly that one.
      typed_.pop_back();
      if (agreed_[kEcho]) Send("\b \b");
    } else if (b >= 0x20 && b < 0x7F && typed_.size() < kMaxNameLength) {
      typed_ += static_cast<char>(b);
      if (agreed_[kEcho]) Send(std::string(1, static_cast<char>(b)));
    }
  }
}

}  // namespace vnode::server
