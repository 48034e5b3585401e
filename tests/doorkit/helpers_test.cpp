/*
 * Checks the door kit's small helpers: numbers from text and back, padding, upper case, flag bytes
 * and the test for a file. Most checks run through tables of inputs and expected results, wrapping
 * plain strings in Text on the way in. The two number conversions are also run against each other,
 * so a change to one can fail the other's test. The file test alone touches the disk and the
 * working directory, and it puts both back at its end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "doorkit/helpers.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(TextToNum, Conversions) {
  struct Case {
    const char* text;
    int32_t value;
    bool ok;
  };
  // Decimal text must fit a signed 32-bit number, while $ text need only fit 32 bits: $FFFFFFFF is
  // taken as the bit pattern of -1, though 4294967295 would be out of range. Blanks are skipped in
  // front but refused at the end, and a sign goes before the $. Refused texts list 0 because
  // TextToNum gives that for them.
  const Case cases[] = {
      {"12", 12, true},
      {"   12", 12, true},
      {"12 ", 0, false},
      {"$1F", 31, true},
      {"$1f", 31, true},
      {"-$10", -16, true},
      {"+$10", 16, true},
      {"", 0, false},
      {"abc", 0, false},
      {"2147483647", 2147483647, true},
      {"2147483648", 0, false},
      {"-2147483648", INT32_MIN, true},
      {"-2147483649", 0, false},
      {"99999999999999999999", 0, false},
      {"+7", 7, true},
      {"-1", -1, true},
      {"07", 7, true},
      {"0", 0, true},
      {"30", 30, true},
      {"300", 300, true},
      {"$1E", 30, true},
      {"$FFFFFFFF", -1, true},
      {"$80000000", INT32_MIN, true},
      {"-$80000000", INT32_MIN, true},
      {"$000000001", 1, true},   // leading zeros need no bits
      {"$100000000", 0, false},  // 33 bits
      {"$", 0, false},
      {"-$", 0, false},
      {"-", 0, false},
      {"+", 0, false},
      {"- 5", 0, false},
      {"--5", 0, false},
      {"\t5", 0, false},  // only blanks are skipped
      {"5x", 0, false},
      {"$1G", 0, false},
      {"1$F", 0, false},
      {"7a", 0, false},
      {"   ", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // Starts at a value no case expects, so a conversion that succeeds without storing its result
    // is caught, even for "0".
    int32_t v = 12345;
    EXPECT_EQ(TextToNumChecked(Text(c.text), v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
    // The unchecked form answers 0 both for "0" and for text it refuses; only TextToNumChecked
    // tells them apart.
    EXPECT_EQ(TextToNum(Text(c.text)), c.value);
  }
}

TEST(NumToText, Decimal) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "0"}, {7, "7"}, {-7, "-7"}, {1000, "1000"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (auto [n, text] : cases) EXPECT_EQ(NumToText(n), text);
  // INT32_MIN is the hard one: its digits without the sign, 2147483648, are one more than an
  // int32_t holds.
  for (int32_t n : {0, 1, -1, 255, 65536, -99999, INT32_MAX, INT32_MIN}) EXPECT_EQ(TextToNum(NumToText(n)), n);
}

TEST(Pad, RightAndLeft) {
  struct Case {
    const char* text;
    uint8_t width;
    const char* right;
    const char* left;
  };
  // Text too long for the width loses its end in both directions: "1000kb" at 5 becomes "1000k"
  // even when padded on the left.
  const Case cases[] = {
      {"abcdef", 3, "abc", "abc"},     {"ab", 3, "ab ", " ab"}, {"64kb", 5, "64kb ", " 64kb"},
      {"1000kb", 5, "1000k", "1000k"}, {"", 2, "  ", "  "},     {"x", 0, "", ""},
      {"abc", 3, "abc", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PadRight(Text(c.text), c.width), c.right);
    EXPECT_EQ(PadLeft(Text(c.text), c.width), c.left);
  }
  // Widths above 50 act as 50.
  for (uint8_t w : {51, 60, 255}) {
    // Two letters and 48 blanks make the 50 that larger widths are held to.
    EXPECT_EQ(PadRight(Text("ab"), w), "ab" + std::string(48, ' '));
    EXPECT_EQ(PadLeft(Text("ab"), w), std::string(48, ' ') + "ab");
    EXPECT_EQ(PadRight(Text(std::string(70, 'z')), w).size(), 50);
    EXPECT_EQ(PadLeft(Text(std::string(70, 'z')), w).size(), 50);
  }
}

TEST(UpperCase, OnlyAsciiLetters) {
  EXPECT_EQ(UpperCase(Text("Conf1")), "CONF1");
  EXPECT_EQ(UpperCase(Text("c:\\bbs\\")), "C:\\BBS\\");
  // These signs sit right next to the letter ranges in ASCII: ` before a, { after z, @ before A
  // and [ after Z. A bound off by one would change them.
  EXPECT_EQ(UpperCase(Text("az{}`@[")), "AZ{}`@[");
  // Code page 437 accented letters stay as they are: ä, é, ñ, ü.
  EXPECT_EQ(UpperCase(Text("\x84\x82\xA4\x81")), "\x84\x82\xA4\x81");
  Text small("abc", 3);
  // The result keeps the room of the Text it was given, here 3, rather than a default size.
  EXPECT_EQ(UpperCase(small).capacity(), 3);
}

TEST(Toggle, FlagBytes) {
  // Any value but 0 counts as on and goes to 0, so 2 becomes 0 and not 3, as flipping the lowest
  // bit would give.
  const std::pair<uint8_t, uint8_t> cases[] = {{0, 1}, {1, 0}, {2, 0}, {255, 0}};
  for (auto [before, after] : cases) {
    uint8_t f = before;
    Toggle(f);
    EXPECT_EQ(f, after) << int(before);
  }
}

TEST(FileExists, RegularFilesOnly) {
  namespace fs = std::filesystem;
  fs::path dir = test_support::MakeTempDir("vireo-helpers");
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "CONFIG.7") << "x";
  std::ofstream(dir / "a?b") << "x";
  struct Case {
    std::string name;
    bool exists;
  };
  // Names match whatever their case, so config.7 finds CONFIG.7. A name with * or ? is refused
  // even where a file is really called that, as a?b is here.
  const Case cases[] = {
      {(dir / "CONFIG.7").string(), true},  {(dir / "config.7").string(), true},  {(dir / "sub").string(), false},
      {(dir / "CONFIG.*").string(), false}, {(dir / "CONFIG.?").string(), false}, {(dir / "a?b").string(), false},
      {(dir / "none").string(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExists(Text(c.name)), c.exists) << c.name;

  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // The working directory belongs to the whole process, so the answers are kept and checked only
  // after the old one is back. The temporary directory is then removed from outside it.
  bool relative = FileExists(Text("CONFIG.7"));
  bool relativeDir = FileExists(Text("SUB"));
  ASSERT_EQ(chdir(old), 0);
  EXPECT_TRUE(relative);
  EXPECT_FALSE(relativeDir);
  fs::remove_all(dir);
}

}  // namespace
