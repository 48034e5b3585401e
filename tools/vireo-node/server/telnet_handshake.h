// The door server's side of a telnet caller's first moments: it offers what
// a BBS terminal expects (binary both ways, our echo, no go-ahead), reads
// the window size and the terminal type and speed when the client offers
// them, agrees to UTF-8 or code page 437 when the client negotiates a
// character set (RFC 2066), and with --ask-name asks for the caller's name.
// Then the door takes the socket: the result tells it what was agreed.
//
// Pure: bytes in, bytes out, the time given by the caller; the socket and
// the clock are the server's.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tools/vireo-node/server/caller.h"

struct telnet_t;
union telnet_event_t;

namespace vnode::server {

using Clock = std::chrono::steady_clock;

// How long the options may take to be answered before the session goes on
// with what was agreed: a client that is not a telnet client (a raw TCP
// connection) answers nothing.
constexpr std::chrono::milliseconds kNegotiationBound{1000};

class TelnetHandshake {
 public:
  TelnetHandshake(Clock::time_point now, bool askName);
  ~TelnetHandshake();
  TelnetHandshake(const TelnetHandshake&) = delete;
  TelnetHandshake& operator=(const TelnetHandshake&) = delete;

  // What is to be sent to the caller now; taken.
  std::string TakeOutput();
  // Bytes from the caller.
  void Feed(const uint8_t* data, size_t n, Clock::time_point now);
  // The time passed; the negotiation ends at its bound.
  void Tick(Clock::time_point now);
  // When Tick next has something to do.
  Clock::time_point Deadline() const;

  bool Done() const { return phase_ == Phase::kDone; }
  // The options are settled and the caller is typing their name.
  bool Naming() const { return phase_ == Phase::kName; }
  // Once done: what the client told and agreed to (kind, name, terminal,
  // size, speed, charset, telnetAgreed; the name "Guest" unless asked for
  // and given).
  const Caller& Result() const { return caller_; }

  // libtelnet's events.
  void OnEvent(telnet_event_t* ev);

 private:
  enum class Phase { kNegotiating, kName, kDone };
  // One option as we offered it: which way, and whether the client answered.
  enum Offer : uint8_t { kBinaryOut, kBinaryIn, kEcho, kSgaOut, kSgaIn, kNaws, kTtype, kTspeed, kCharset, kOffers };

  void Scan(const uint8_t* data, size_t n, std::string& kept);
  void Verb(uint8_t verb, uint8_t option);
  void Subnegotiation(uint8_t option, const char* p, size_t n);
  void Charset(const char* p, size_t n);
  void Data(const char* p, size_t n);
  void NegotiationOver();
  bool Outstanding() const;
  void Send(const std::string& text);

  telnet_t* t_ = nullptr;
  Phase phase_ = Phase::kNegotiating;
  bool askName_;
  Clock::time_point bound_;
  std::string out_;
  Caller caller_;
  bool answered_[kOffers] = {};
  bool agreed_[kOffers] = {};
  bool awaitNaws_ = false, awaitTtype_ = false, awaitTspeed_ = false, awaitCharset_ = false;
  // The scanner's place in the command grammar, as far as telling verbs
  // and subnegotiations apart needs.
  enum class In : uint8_t { kData, kIac, kVerb, kSbOption, kSb, kSbIac };
  In in_ = In::kData;
  uint8_t verb_ = 0;
  bool keepSb_ = false;
  size_t sbLength_ = 0;
  std::string sb_;  // a subnegotiation read, passed on whole once it ends
  // The name being typed.
  std::string typed_;
  bool afterCr_ = false;
};

}  // namespace vnode::server
