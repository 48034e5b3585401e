// The telnet protocol of a caller's line, fed whatever a peer may send
// (negotiation of any option, subnegotiations of any length, commands cut
// anywhere) between the door's own output. The peer must not get us to
// agree to anything beyond echo, suppress-go-ahead and binary, must not
// make us send more than it sent, must not get more bytes to the door than
// it sent (no inflating of its input), and the door's output must reach it
// as sent.
//
// Input: pieces of (op, length, bytes); an odd op is output of the door,
// an even one bytes from the peer.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/uart/telnet_codec.h"
#include "tests/fuzz/fuzz_door.h"

namespace {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWill = 251, kSb = 250;
constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3;

// What we sent, read as the peer's side reads it: commands taken out and
// checked, data kept.
struct WireReader {
  enum class State { kData, kIac, kOption } state = State::kData;
  uint8_t verb = 0;
  std::string data;

  void Feed(const std::string& wire) {
    for (unsigned char b : wire) {
      switch (state) {
        case State::kData:
          if (b == kIac) state = State::kIac;
          else data.push_back(static_cast<char>(b));
          break;
        case State::kIac:
          if (b == kIac) {
            data.push_back(static_cast<char>(kIac));
            state = State::kData;
          } else if (b >= kWill && b <= kDont) {
            verb = b;
            state = State::kOption;
          } else {
            // We never open a subnegotiation or send other commands.
            FUZZ_CHECK(b != kSb);
            state = State::kData;
          }
          break;
        case State::kOption:
          if (verb == kWill) FUZZ_CHECK(b == kEcho || b == kSga || b == kBinary);
          if (verb == kDo) FUZZ_CHECK(b == kSga || b == kBinary);
          state = State::kData;
          break;
      }
    }
  }
};

// The door's bytes as a telnet peer must receive them: IAC doubled (undone
// by the reader), and outside binary mode every CR followed by LF or NUL,
// the NUL going out with whatever comes next. Binary mode sends the bytes
// as they are.
struct NvtModel {
  bool afterCr = false;
  std::string Piece(const std::string& data, bool binary) {
    if (binary) {
      afterCr = false;
      return data;
    }
    std::string e;
    for (char c : data) {
      if (afterCr && c != '\n') e.push_back('\0');
      e.push_back(c);
      afterCr = c == '\r';
    }
    return e;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  pc::uart::TelnetCodec codec;
  codec.Start();
  WireReader reader;
  NvtModel model;
  reader.Feed(codec.Wire());
  codec.Wire().clear();
  reader.data.clear();

  size_t fromPeer = 0, replies = 0;
  std::vector<pc::uart::RxByte> out;
  while (in.n > 0) {
    const uint8_t op = in.Byte();
    const std::string bytes = in.Bytes(in.Byte());
    if (op & 1) {
      const bool binary = codec.WeSendBinary();
      codec.Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      reader.Feed(codec.Wire());
      FUZZ_CHECK(reader.data == model.Piece(bytes, binary));
    } else {
      out.clear();
      codec.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
      fromPeer += bytes.size();
      replies += codec.Wire().size();
      reader.Feed(codec.Wire());
      // Replies carry no data of ours.
      FUZZ_CHECK(reader.data.empty());
      for (const pc::uart::RxByte& b : out) FUZZ_CHECK(b.errors == 0);
      FUZZ_CHECK(out.size() <= bytes.size());
    }
    codec.Wire().clear();
    reader.data.clear();
    // Every reply answers a request of at least its own size.
    FUZZ_CHECK(replies <= fromPeer);
  }
  return 0;
}
