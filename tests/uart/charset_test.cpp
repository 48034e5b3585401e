// Code page 437 to UTF-8 and back: what each character becomes, what a
// terminal's malformed or foreign UTF-8 becomes, and the same result however
// the bytes are split into blocks.
#include "platform/uart/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc::uart {
namespace {

// A new encoder per call keeps the cases independent. The length comes from size(), not from a
// terminating NUL, so a 0x00 inside a text is encoded like the other bytes.
std::string Encode(const std::string& cp437) {
  Cp437Encoder e;
  std::string out;
  e.Encode(reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size(), out);
  return out;
}

// The whole input in blocks of the given sizes (the rest in one last block).
std::string DecodeInBlocks(const std::string& utf8, const std::vector<size_t>& sizes) {
  // One decoder sees all the blocks, since a character cut by the end of a block has to be carried
  // over into the next. It is not flushed at the end, so a text that stops inside a character
  // shows nothing for that character.
  Utf8Decoder d;
  std::string out;
  size_t at = 0;
  for (size_t size : sizes) {
    // Capped at what is left, so sizes that add up to more than the text only give empty blocks
    // and `at` never passes the end.
    const size_t n = std::min(size, utf8.size() - at);
    d.Decode(reinterpret_cast<const uint8_t*>(utf8.data() + at), n, out);
    at += n;
  }
  d.Decode(reinterpret_cast<const uint8_t*>(utf8.data() + at), utf8.size() - at, out);
  return out;
}

std::string Decode(const std::string& utf8) { return DecodeInBlocks(utf8, {}); }

TEST(Cp437Encoder, ControlsStayControlsAndEveryOtherCharacterIsItsGlyph) {
  using namespace std::string_literals;  // for a NUL inside a text
  struct Case {
    std::string cp437;
    std::string utf8;
  } cases[] = {
      {"Hello, caller!", "Hello, caller!"},
      {"\x1b[2J\x1b[1;31m", "\x1b[2J\x1b[1;31m"},
      {"\r\n\b \b\x07\x00\x0c"s, "\r\n\b \b\x07\x00\x0c"s},
      {"\x82", "é"},
      {"\xC9\xCD\xBB", "╔═╗"},
      {"\xB0\xB1\xB2\xDB", "░▒▓█"},
      {"\x9B\x9C\xE1\xF8", "¢£ß°"},
      {"\x7F", "⌂"},
      {"\xFF", " "},  // a blank on the PC
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.cp437), c.utf8) << c.utf8;
}

// 0x7F and 0xFF stay out of the loop. The glyph of 0x7F comes back as a question mark, and 0xFF
// has its own case below as the no-break space.
TEST(Utf8Decoder, EveryGlyphOfTheUpperHalfComesBackAsItsByte) {
  for (int c = 0x80; c < 0xFF; ++c) {
    const std::string byte(1, static_cast<char>(c));
    EXPECT_EQ(Decode(Encode(byte)), byte) << "0x" << std::hex << c;
  }
}

// The cases are also joined into one long text below, so each must end with its last character
// settled. An open sequence at the end of one would run into the next.
struct DecodeCase {
  std::string utf8;
  std::string cp437;
  const char* what;
};

// A well-formed character that the code page lacks gives one question mark, however many bytes it
// has, and so does a valid start cut short. Bytes that cannot go together count one by one: after
// 0xE0 an 0x80 is not allowed, so E0 80 AF gives three. A literal is split after \x80 because the
// b that follows would be read as another hex digit.
const DecodeCase kDecodeCases[] = {
    {"abc\r\x1b[A\x7f\b", "abc\r\x1b[A\x7f\b", "ASCII, controls and DEL as they are"},
    {"caf\xC3\xA9", "caf\x82", "two bytes"},
    {"\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", "\xC9\xCD\xBB", "three bytes"},
    {"\xC2\xA0", "\xFF", "no-break space"},
    {"\xC3\xBF", "\x98", "y with diaeresis"},
    {"\xE2\x82\xAC", "?", "a euro sign: not in code page 437"},
    {"\xF0\x9F\x98\x80", "?", "four bytes, not in code page 437"},
    {"\xF4\x8F\xBF\xBF", "?", "the last code point"},
    {"\xE2\x86\x90", "?", "the glyph of ESC is not an escape"},
    {"\xE2\x98\xBA", "?", "the glyph of ^A is not a control"},
    {"\xE2\x8C\x82", "?", "the glyph of DEL is not a backspace"},
    {"\xC2\x85", "?", "a C1 control"},
    {"\xC0\xAF", "??", "overlong slash, two bytes"},
    {"\xE0\x80\xAF", "???", "overlong slash, three bytes"},
    {"\xF0\x80\x80\xAF", "????", "overlong slash, four bytes"},
    {"\xED\xA0\x80", "???", "a surrogate"},
    {"\xF4\x90\x80\x80", "????", "past U+10FFFF"},
    {"\xF5\x80", "??", "a lead that no code point has"},
    {"a\x80" "b", "a?b", "a stray continuation"},
    {"\xC3" "A", "?A", "cut short by ASCII"},
    {"\xE2\x95x", "?x", "cut short after two of three"},
    {"\xE2\xC3\xA9", "?\x82", "cut short by the next character"},
    {"\xF0\x9F\x98\x1b", "?\x1b", "cut short by ESC"},
};

TEST(Utf8Decoder, ForeignAndMalformedCharactersBecomeQuestionMarks) {
  for (const DecodeCase& c : kDecodeCases) EXPECT_EQ(Decode(c.utf8), c.cp437) << c.what;
}

TEST(Utf8Decoder, TheResultDoesNotDependOnWhereTheBlocksEnd) {
  std::string all, expected;
  for (const DecodeCase& c : kDecodeCases) {
    all += c.utf8;
    expected += c.cp437;
  }
  ASSERT_EQ(Decode(all), expected);
  // Two blocks, cut at each place inside the text. A cut at 0 or at the very end would only repeat
  // the uncut run above.
  for (size_t cut = 1; cut < all.size(); ++cut) EXPECT_EQ(DecodeInBlocks(all, {cut}), expected) << "cut at " << cut;
  EXPECT_EQ(DecodeInBlocks(all, std::vector<size_t>(all.size(), 1)), expected) << "a byte at a time";
  EXPECT_EQ(DecodeInBlocks(all, {2, 3, 1, 4, 2, 3, 1, 4, 2, 3, 1, 4}), expected);
}

TEST(Utf8Decoder, FlushEndsAnOpenSequence) {
  Utf8Decoder d;
  std::string out;
  // The first two bytes of a three-byte character: the decoder holds them back and writes nothing
  // until it knows how the character ends.
  const uint8_t lead[] = {0xE2, 0x95};
  d.Decode(lead, 2, out);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(d.Pending());
  d.Flush(out);
  EXPECT_EQ(out, "?");
  EXPECT_FALSE(d.Pending());
  d.Flush(out);
  EXPECT_EQ(out, "?") << "nothing open, nothing added";
  const uint8_t e[] = {0xC3, 0xA9};
  d.Decode(e, 2, out);
  EXPECT_EQ(out, "?\x82") << "the decoder starts afresh";
}

}  // namespace
}  // namespace pc::uart
