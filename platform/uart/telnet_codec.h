// The telnet protocol on a caller's line, on the BBS's side: IAC doubled on
// output, commands and negotiation taken out of the input, and the options
// a BBS offers (we echo, no go-ahead, binary both ways). Anything else the
// peer asks for is refused; nothing it sends changes what the door sees
// beyond the data bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/uart/chip.h"

struct telnet_t;
union telnet_event_t;

namespace pc::uart {

class TelnetCodec {
 public:
  TelnetCodec();
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // Our opening offers; they go out before any data.
  void Start();
  // The same offers as the client already agreed to them with the BBS
  // that handed the line over: nothing is sent, and the session stands as
  // it would after the client's answers (binary both ways, our echo, no
  // go-ahead), so a later request of the client is met as it would be.
  void StartAgreed();
  // Raw bytes from the socket; data bytes are appended to out.
  void Decode(const uint8_t* raw, size_t n, std::vector<RxByte>& out);
  // Data bytes to send; the encoded bytes join Wire().
  void Encode(const uint8_t* data, size_t n);
  // A break on the line, as the command IAC BREAK.
  void SendBreak();
  // Bytes waiting to go out on the socket, replies included.
  std::string& Wire() { return wire_; }

  bool WeSendBinary() const { return ourBinary_; }

 private:
  static void OnEvent(telnet_t*, telnet_event_t* ev, void* self);
  void Data(const char* p, size_t n);
  // The peer's bytes without its subnegotiations, for the library.
  void DropSubnegotiations(const uint8_t* raw, size_t n, std::string& kept);

  enum class CrState { kData, kAfterCr };
  // Where the peer's byte stream stands in the command grammar, as far as
  // telling a subnegotiation apart needs.
  enum class InState : uint8_t { kData, kIac, kOption, kSub, kSubIac };

  telnet_t* t_ = nullptr;
  std::string wire_;
  std::vector<RxByte>* out_ = nullptr;
  bool peerBinary_ = false;
  bool ourBinary_ = false;
  CrState cr_ = CrState::kData;      // received
  CrState sentCr_ = CrState::kData;  // sent
  InState in_ = InState::kData;
  std::string kept_;
};

}  // namespace pc::uart
