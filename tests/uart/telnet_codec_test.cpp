// The telnet coding of a caller's line works on blocks, however the bytes
// are cut into reads and writes: a command, a subnegotiation or a CR NUL
// split across reads, down to one byte a read, decodes exactly as the whole
// block does, with the same replies; and data encoded in pieces goes on the
// wire as it does in one piece.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/uart/telnet_codec.h"

namespace pc::uart {
namespace {

struct Decoded {
  std::string data;
  std::string wire;  // our replies
};

// Decodes the stream cut at the given positions.
Decoded DecodeInPieces(const std::string& stream, const std::vector<size_t>& cuts) {
  TelnetCodec codec;
  codec.Start();
  std::vector<RxByte> out;
  size_t from = 0;
  auto feed = [&](size_t to) {
    codec.Decode(reinterpret_cast<const uint8_t*>(stream.data()) + from, to - from, out);
    from = to;
  };
  for (size_t cut : cuts) feed(cut);
  feed(stream.size());
  Decoded d;
  for (const RxByte& b : out) d.data += static_cast<char>(b.ch);
  d.wire = codec.Wire();
  return d;
}

std::string Encode(const std::string& data, const std::vector<size_t>& cuts, bool binary) {
  TelnetCodec codec;
  if (binary) {
    // The peer agrees to our binary offer.
    const uint8_t doBinary[] = {255, 253, 0};
    std::vector<RxByte> ignored;
    codec.Decode(doBinary, sizeof doBinary, ignored);
  }
  codec.Wire().clear();
  size_t from = 0;
  auto put = [&](size_t to) {
    codec.Encode(reinterpret_cast<const uint8_t*>(data.data()) + from, to - from);
    from = to;
  };
  for (size_t cut : cuts) put(cut);
  put(data.size());
  return codec.Wire();
}

TEST(TelnetCodec, ReadsCutAtEveryByteDecodeAsTheWholeBlock) {
  // Data, a doubled IAC, an NVT line end, a subnegotiation of a refused
  // option, the peer turning binary on (after which CR NUL is two data
  // bytes), and a refusal.
  const std::string stream(
      "a\xFF\xFF"
      "b\r\0c"
      "\xFF\xFA\x18\x00xt\xFF\xF0"
      "d\xFF\xFB\x00\r\0e\xFF\xFE\x01"
      "f",
      26);
  const std::string expected(
      "a\xFF"
      "b\rcd\r\0ef",
      10);
  const Decoded whole = DecodeInPieces(stream, {});
  ASSERT_EQ(whole.data, expected);

  std::vector<size_t> everyByte;
  for (size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
  const Decoded bytewise = DecodeInPieces(stream, everyByte);
  EXPECT_EQ(bytewise.data, expected) << "one byte a read";
  EXPECT_EQ(bytewise.wire, whole.wire) << "the same replies";

  for (size_t cut = 1; cut < stream.size(); ++cut) {
    const Decoded two = DecodeInPieces(stream, {cut});
    EXPECT_EQ(two.data, expected) << "cut after byte " << cut;
    EXPECT_EQ(two.wire, whole.wire) << "cut after byte " << cut;
  }
}

TEST(TelnetCodec, DataWrittenInPiecesGoesOnTheWireAsInOnePiece) {
  const std::string data("x\ry\r\nz\xFF\r", 8);
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "NVT");
    const std::string whole = Encode(data, {}, binary);
    for (size_t cut = 1; cut < data.size(); ++cut) EXPECT_EQ(Encode(data, {cut}, binary), whole) << "cut " << cut;
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < data.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(Encode(data, everyByte, binary), whole);
  }
  EXPECT_EQ(Encode(data, {}, false), std::string("x\r\0y\r\nz\xFF\xFF\r", 10))
      << "the last CR's NUL waits for what follows";
}

// A line handed over by a BBS that settled the options with the client:
// the door offers nothing again, and its session is the one agreed, with
// binary both ways (a CR goes alone, a CR NUL from the client is two
// bytes).
TEST(TelnetCodec, OptionsAgreedBeforeTheHandOverAreNotOfferedAgain) {
  TelnetCodec agreed;
  agreed.StartAgreed();
  EXPECT_EQ(agreed.Wire(), "") << "nothing offered";
  EXPECT_TRUE(agreed.WeSendBinary());
  const uint8_t in[] = {'a', '\r', 0, 'b'};
  std::vector<RxByte> out;
  agreed.Decode(in, sizeof in, out);
  std::string data;
  for (const RxByte& b : out) data += static_cast<char>(b.ch);
  EXPECT_EQ(data, std::string("a\r\0b", 4));
  agreed.Encode(reinterpret_cast<const uint8_t*>("x\r"), 2);
  EXPECT_EQ(agreed.Wire(), "x\r");

  // The client asking again for what is on is not answered (RFC 1143),
  // and one turning binary off is heard.
  agreed.Wire().clear();
  const uint8_t again[] = {255, 253, 0, 255, 254, 0};
  agreed.Decode(again, sizeof again, out);
  EXPECT_EQ(agreed.Wire(), std::string("\xff\xfc\x00", 3)) << "only the refusal is answered";
  EXPECT_FALSE(agreed.WeSendBinary());

  TelnetCodec fresh;
  fresh.Start();
  EXPECT_NE(fresh.Wire(), "") << "without the agreement the door offers";
  EXPECT_FALSE(fresh.WeSendBinary());
}

}  // namespace
}  // namespace pc::uart
