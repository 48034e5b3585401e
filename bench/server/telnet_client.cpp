/*
 * Splits the server's byte stream into data and commands, one byte at a time, and builds the
 * replies as it goes. Feed keeps its place in in_, verb_ and sb_ between calls, so a command may
 * be cut at any byte by the end of a read. A complete verb goes to Verb and a complete
 * subnegotiation to Subnegotiation; both append to the reply string, which the caller of Feed has
 * to send.
 */
#include "bench/server/telnet_client.h"

namespace bench {
namespace {

constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kWont = 252, kDo = 253, kDont = 254;
constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31, kCharset = 42;
constexpr uint8_t kTtypeIs = 0, kTtypeSend = 1;
constexpr uint8_t kCharsetRequest = 1, kCharsetAccepted = 2, kCharsetRejected = 3;

std::string Command(uint8_t verb, uint8_t option) {
  return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// A 255 in the body is doubled, or the other end would take it for the start of a command: a width
// of 255 columns travels as 0 255 255.
std::string Sub(uint8_t option, const std::string& body) {
  std::string s = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)};
  for (char c : body) {
    s += c;
    if (static_cast<uint8_t>(c) == kIac) s += c;
  }
  return s + static_cast<char>(kIac) + static_cast<char>(kSe);
}

}  // namespace

std::string TelnetClient::Escape(const std::string& data) {
  std::string s;
  for (char c : data) {
    s += c;
    if (static_cast<uint8_t>(c) == kIac) s += c;
  }
  return s;
}

void TelnetClient::Feed(const uint8_t* p, size_t n, std::string& data, std::string& reply) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    switch (in_) {
      case In::kData:
        if (b == kIac) in_ = In::kIac;
        else data += static_cast<char>(b);
        break;
      case In::kIac:
        if (b == kIac) {
          data += static_cast<char>(b);
          in_ = In::kData;
        } else if (b >= kWill && b <= kDont) {
          // Kept in a member because the option byte may only come with the next call.
          verb_ = b;
          in_ = In::kVerb;
        } else if (b == kSb) {
          sb_.clear();
          in_ = In::kSb;
        } else {
          in_ = In::kData;  // NOP, GA and the like
        }
        break;
      case In::kVerb:
        Verb(verb_, b, reply);
        in_ = In::kData;
        break;
      case In::kSb:
        if (b == kIac) in_ = In::kSbIac;
        else sb_ += static_cast<char>(b);
        break;
      case In::kSbIac:
        if (b == kIac) {
          sb_ += static_cast<char>(b);
          in_ = In::kSb;
        } else {
          if (b == kSe) Subnegotiation(reply);
          in_ = In::kData;
        }
        break;
    }
  }
}

void TelnetClient::Verb(uint8_t verb, uint8_t option, std::string& reply) {
  // One answer for each of the server's offers and requests; two bits an
  // option, for WILL and DO.
  const uint8_t bit = verb == kWill || verb == kWont ? 1 : 2;
  // WILL and WONT share bit 1, DO and DONT bit 2, so each side of an option is tracked apart from
  // the other.
  if (answered_[option] & bit) return;
  answered_[option] |= bit;
  if (verb == kWill) {
    const bool take = option == kBinary || option == kEcho || option == kSga || option == kCharset;
    reply += Command(take ? kDo : kDont, option);
  } else if (verb == kDo) {
    const bool take = option == kBinary || option == kSga || option == kNaws || option == kTtype;
    reply += Command(take ? kWill : kWont, option);
    if (option == kNaws) {
      // Two bytes each, high byte first: 80 by 25 goes out as 0 80 0 25.
      const std::string size = {static_cast<char>(columns_ >> 8), static_cast<char>(columns_ & 0xFF),
                                static_cast<char>(rows_ >> 8), static_cast<char>(rows_ & 0xFF)};
      reply += Sub(kNaws, size);
    }
  }
  // WONT and DONT need no answer once the option is off, as it is here.
}

void TelnetClient::Subnegotiation(std::string& reply) {
  // Both the option and the command byte are read below, so anything shorter is dropped
  // unanswered.
  if (sb_.size() < 2) return;
  const auto option = static_cast<uint8_t>(sb_[0]);
  const auto command = static_cast<uint8_t>(sb_[1]);
  if (option == kTtype && command == kTtypeSend) {
    reply += Sub(kTtype, std::string(1, static_cast<char>(kTtypeIs)) + terminal_);
  } else if (option == kCharset && command == kCharsetRequest) {
    // The name is looked for anywhere in the request, so neither the separator nor its place in
    // the list matters.
    const bool utf8 = sb_.find("UTF-8") != std::string::npos;
    reply += Sub(kCharset, utf8 ? std::string(1, static_cast<char>(kCharsetAccepted)) + "UTF-8"
                                : std::string(1, static_cast<char>(kCharsetRejected)));
  }
}

}  // namespace bench
