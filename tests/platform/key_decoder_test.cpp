/*
 * Feeds terminal input to a key decoder with no terminal involved and checks the BIOS character
 * and scan code pairs that come out. Input enters by three routes: decoded characters, raw bytes
 * read under a chosen character set, and curses key codes. Each route appends its keys to a vector
 * the caller owns. A decoder holds an unfinished escape sequence or multibyte character between
 * calls, so each input gets a new decoder, and the helpers end with a timeout to release what is
 * still held.
 */
#include <gtest/gtest.h>
#include <ncursesw/curses.h>

#include <clocale>

#include "platform/screen/key_decoder.h"
#include "platform/screen/screen.h"
#include "tests/platform/test_support.h"

namespace {

using pc::screen::BiosKey;
using pc::screen::KeyDecoder;

// Timeout stands in for the escape delay, so no test has to wait in real time. It settles input
// that is complete but ambiguous: Esc O could be the start of F1's Esc O P, and only the timeout
// turns it into Alt-O, (0,24).
std::vector<BiosKey> Decode(const std::u32string& input, bool timeoutAtEnd = true) {
  KeyDecoder d;
  std::vector<BiosKey> out;
  for (char32_t c : input) d.Char(c, out);
  if (timeoutAtEnd) d.Timeout(out);
  return out;
}

// Turns keys into text such as "(0,59)(120,45)", so that a failed comparison prints readable pairs
// and one string compare covers count, order and values.
std::string Show(const std::vector<BiosKey>& keys) {
  std::string s;
  for (const BiosKey& k : keys)
    s.append("(").append(std::to_string(k.ch)).append(",").append(std::to_string(k.scan)).append(")");
  return s;
}

TEST(KeyDecoder, CharacterSequences) {
  struct Case {
    const char* what;
    // Alt cases split the literal after \x1b because a hex escape takes every hex digit that
    // follows: "\x1ba" would be one character, not Esc and a.
    std::u32string input;
    // A character of 0 means that the scan code alone names the key. Function keys shift by
    // modifier: F1 is 59, with Shift 84, with Ctrl 94, so Ctrl-F5 is 94 + 4 = 98. A character that
    // arrives as text from outside ASCII has scan code 0, as é does with (0x82,0).
    std::vector<BiosKey> keys;
  };
  // clang-format off
  const Case cases[] = {
      {"letter", U"a", {{'a', 30}}},
      {"capital", U"Q", {{'Q', 16}}},
      {"digit and space", U"1 ", {{'1', 2}, {' ', 57}}},
      {"Enter", U"\r", {{13, 28}}},
      {"Backspace as DEL", U"\x7f", {{8, 14}}},
      {"Tab", U"\t", {{9, 15}}},
      {"Ctrl-A", U"\x01", {{1, 30}}},
      {"lone Esc after the delay", U"\x1b", {{27, 1}}},
      {"Esc Esc", U"\x1b\x1b", {{27, 1}, {27, 1}}},
      {"Alt-A", U"\x1b" U"a", {{0, 30}}},
      {"Alt-S", U"\x1b" U"s", {{0, 31}}},
      {"Alt-F", U"\x1b" U"f", {{0, 33}}},
      {"Alt-H", U"\x1b" U"h", {{0, 35}}},
      {"Alt-C", U"\x1b" U"C", {{0, 46}}},
      {"Alt-X", U"\x1b" U"x", {{0, 45}}},
      {"Alt-Q", U"\x1b" U"q", {{0, 16}}},
      {"Alt-Z", U"\x1b" U"z", {{0, 44}}},
      {"Alt-M", U"\x1b" U"m", {{0, 50}}},
      {"Alt-1", U"\x1b" U"1", {{0, 120}}},
      {"Alt-O typed alone", U"\x1b" U"O", {{0, 24}}},
      {"Esc then a key without Alt", U"\x1b" U"!", {{27, 1}, {'!', 2}}},
      {"SS3 F1", U"\x1bOP", {{0, 59}}},
      {"SS3 F4", U"\x1bOS", {{0, 62}}},
      {"SS3 up", U"\x1bOA", {{0, 72}}},
      {"CSI arrows", U"\x1b[A\x1b[B\x1b[D\x1b[C", {{0, 72}, {0, 80}, {0, 75}, {0, 77}}},
      {"CSI home end", U"\x1b[H\x1b[F\x1b[1~\x1b[4~", {{0, 71}, {0, 79}, {0, 71}, {0, 79}}},
      {"page keys, Ins, Del", U"\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {{0, 73}, {0, 81}, {0, 82}, {0, 83}}},
      {"F5 to F10", U"\x1b[15~\x1b[17~\x1b[21~", {{0, 63}, {0, 64}, {0, 68}}},
      {"Shift-F1 xterm", U"\x1b[1;2P", {{0, 84}}},
      {"Shift-F10 xterm", U"\x1b[21;2~", {{0, 93}}},
      {"Ctrl-F1 xterm", U"\x1b[1;5P", {{0, 94}}},
      {"Ctrl-F5 xterm", U"\x1b[15;5~", {{0, 98}}},
      {"Ctrl-F10 xterm", U"\x1b[21;5~", {{0, 103}}},
      {"Alt-F2 xterm", U"\x1b[1;3Q", {{0, 105}}},
      {"Shift-F3 SS3 form", U"\x1bO2R", {{0, 86}}},
      {"F11 F12", U"\x1b[23~\x1b[24~", {{0, 133}, {0, 134}}},
      {"Linux console F1 and F5", U"\x1b[[A\x1b[[E", {{0, 59}, {0, 63}}},
      {"Linux console Shift-F1, F3, F8", U"\x1b[25~\x1b[28~\x1b[34~", {{0, 84}, {0, 86}, {0, 91}}},
      {"unknown sequence vanishes whole", U"\x1b[99~x", {{'x', 45}}},
      {"mouse-like junk vanishes", U"\x1b[?1h", {{'1', 2}, {'h', 35}}},
      {"CP437 letter from Unicode", U"\u00e9", {{0x82, 0}}},
      {"no CP437 glyph: dropped", U"\u20ac", {}},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(Show(Decode(c.input)), Show(c.keys)) << c.what;
}

// The character set is given before the first byte, since it decides whether a byte with bit 7 set
// is text or Alt. The cast keeps bytes such as 0xF8 from being negative where char is signed.
std::vector<BiosKey> DecodeBytes(pc::screen::LocaleCharset charset, const std::string& bytes) {
  KeyDecoder d;
  d.SetCharset(charset);
  std::vector<BiosKey> out;
  for (char b : bytes) d.Byte(static_cast<uint8_t>(b), out);
  d.Timeout(out);
  return out;
}

// Bytes from the terminal in the locale's character set; Alt as 8-bit meta
// (the key's character with bit 7 set) only where the byte cannot be text.
TEST(KeyDecoder, BytesAndEightBitMeta) {
  using pc::screen::LocaleCharset;
  struct Case {
    const char* what;
    LocaleCharset charset;
    // In UTF-8 a lead byte counts as meta only once the next byte fails to continue it. "\xE1x"
    // starts like a three-byte character, but x cannot follow, so 0xE1 less bit 7 is 0x61, a,
    // giving Alt-A and then x.
    std::string bytes;
    std::vector<BiosKey> keys;
  };
  const Case cases[] = {
      {"UTF-8 é", LocaleCharset::kUtf8, "\xC3\xA9", {{0x82, 0}}},
      {"UTF-8 box corner", LocaleCharset::kUtf8, "\xE2\x95\x94", {{0xC9, 0}}},
      {"UTF-8 without a glyph", LocaleCharset::kUtf8, "\xE2\x82\xAC\xF0\x9F\x98\x80", {}},
      {"UTF-8 letters around é", LocaleCharset::kUtf8, "a\xC3\xA9z", {{'a', 30}, {0x82, 0}, {'z', 44}}},
      {"meta Alt-X: never UTF-8", LocaleCharset::kUtf8, "\xF8", {{0, 45}}},
      {"meta Alt-A then x", LocaleCharset::kUtf8, "\xE1x", {{0, 30}, {'x', 45}}},
      {"meta Alt-A alone, after the delay", LocaleCharset::kUtf8, "\xE1", {{0, 30}}},
      {"meta Alt-Shift-X", LocaleCharset::kUtf8, "\xD8", {{0, 45}}},
      {"meta Alt-1: a continuation byte alone", LocaleCharset::kUtf8, "\xB1", {{0, 120}}},
      {"meta Alt-C before é", LocaleCharset::kUtf8, "\xC3\xC3\xA9", {{0, 46}, {0x82, 0}}},
      {"meta Alt-M: a surrogate is no character", LocaleCharset::kUtf8, "\xED\xA0", {{0, 50}}},
      {"Esc then é", LocaleCharset::kUtf8, "\x1b\xC3\xA9", {{27, 1}, {0x82, 0}}},
      {"Esc then meta Alt-X", LocaleCharset::kUtf8, "\x1b\xF8", {{27, 1}, {0, 45}}},
      {"Alt-X as Esc x still", LocaleCharset::kUtf8, "\x1bx", {{0, 45}}},
      {"C locale: meta Alt-X", LocaleCharset::kAscii, "\xF8", {{0, 45}}},
      {"C locale: meta Alt-I", LocaleCharset::kAscii, "\xE9", {{0, 23}}},
      {"C locale: UTF-8 bytes are no text", LocaleCharset::kAscii, "\xC3\xA9", {{0, 46}}},
      {"C locale: ASCII", LocaleCharset::kAscii, "q\r", {{'q', 16}, {13, 28}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(DecodeBytes(c.charset, c.bytes)), Show(c.keys)) << c.what;
}

// In a character set that gives every byte a character, the byte a meta
// key would send is a typed character.
TEST(KeyDecoder, Latin1BytesAreText) {
  test_support::TempDir dir;
  ASSERT_TRUE(test_support::MakeLatin1Locale(dir.path())) << "localedef (package locales) could not make the locale";
  // LOCPATH has to be set before setlocale, which looks there for the locale just built.
  test_support::ScopedEnv locpath("LOCPATH", dir.path().c_str());
  ASSERT_NE(std::setlocale(LC_CTYPE, "en_US.ISO-8859-1"), nullptr);
  EXPECT_EQ(pc::screen::CurrentLocaleCharset(), pc::screen::LocaleCharset::kOther);
  // The literal is split so that a is not read as another digit of \xF8.
  auto keys = DecodeBytes(pc::screen::CurrentLocaleCharset(),
                          "\xE9\xF8"
                          "a");
  // The locale belongs to the whole process, so it is put back before later tests run.
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(Show(keys), Show({{0x82, 0}, {'a', 30}}));  // é is text; ø has no glyph in code page 437
}

// Checks after each stage that nothing comes out early. The final P completes Ctrl-F1 by itself,
// with no timeout.
TEST(KeyDecoder, EscapeWaitsForMore) {
  KeyDecoder d;
  std::vector<BiosKey> out;
  d.Char(27, out);
  EXPECT_TRUE(d.Pending());
  EXPECT_TRUE(out.empty());
  d.Char('[', out);
  d.Char('1', out);
  EXPECT_TRUE(out.empty());
  d.Char(';', out);
  d.Char('5', out);
  d.Char('P', out);
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(Show(out), Show({{0, 94}}));
}

// Curses numbers modified function keys in steps of twelve: KEY_F(13) is Shift-F1, KEY_F(25)
// Ctrl-F1 and KEY_F(49) Alt-F1. KEY_F(34) is therefore 10 + 24, Ctrl-F10, scan code 103.
TEST(KeyDecoder, CursesKeyCodes) {
  struct Case {
    int code;
    BiosKey key;
  };
  const Case cases[] = {
      {KEY_F(1), {0, 59}},  {KEY_F(10), {0, 68}},  {KEY_F(13), {0, 84}},     {KEY_F(22), {0, 93}},
      {KEY_F(25), {0, 94}}, {KEY_F(34), {0, 103}}, {KEY_F(49), {0, 104}},    {KEY_F(11), {0, 133}},
      {KEY_UP, {0, 72}},    {KEY_DOWN, {0, 80}},   {KEY_LEFT, {0, 75}},      {KEY_RIGHT, {0, 77}},
      {KEY_HOME, {0, 71}},  {KEY_END, {0, 79}},    {KEY_PPAGE, {0, 73}},     {KEY_NPAGE, {0, 81}},
      {KEY_IC, {0, 82}},    {KEY_DC, {0, 83}},     {KEY_BACKSPACE, {8, 14}}, {KEY_ENTER, {13, 28}},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    std::vector<BiosKey> out;
    d.CursesKey(c.code, out);
    EXPECT_EQ(Show(out), Show({c.key})) << c.code;
  }
  // A decoded key ends a pending Esc first.
  KeyDecoder d;
  std::vector<BiosKey> out;
  d.Char(27, out);
  // The held Esc comes out as its own key ahead of Up, without a timeout, and is not merged with
  // it into an Alt key.
  d.CursesKey(KEY_UP, out);
  EXPECT_EQ(Show(out), Show({{27, 1}, {0, 72}}));
}

}  // namespace
