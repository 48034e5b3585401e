/*
 * Checks how TextReader splits a file into lines: which bytes end a line or the file, how long
 * lines are cut and which codes the calls return. ReadLines opens a file, reads a fixed number of
 * lines and closes it, expecting success throughout, and the tables compare its result with the
 * lines wanted.
 */
#include <gtest/gtest.h>

#include "platform/dos/files.h"
#include "tests/platform/test_support.h"

namespace {

using namespace testsupport;

// Reads n lines the way page.ini is read.
std::vector<std::string> ReadLines(const std::string& path, int n, uint8_t capacity = 255) {
  pc::dos::TextReader t;
  EXPECT_EQ(pc::dos::OpenText(t, path), 0);
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    Text line(capacity);
    // Reading past the end of the file is no error: it gives 0 and an empty line, so n may exceed
    // the lines the file has.
    EXPECT_EQ(pc::dos::ReadLine(t, line), 0);
    lines.push_back(line.str());
  }
  EXPECT_EQ(pc::dos::CloseText(t), 0);
  return lines;
}

TEST(TextReader, LineRules) {
  const std::string longLine(300, 'L');
  const std::string lfOnly = "pass\n30\n2\nSysop\n";
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"CR LF ends lines", "pass\r\n30\r\n2\r\n", {"pass", "30", "2", "", ""}},
      {"CR alone ends lines", "pass\r30\r2", {"pass", "30", "2", ""}},
      {"LF only: one long first line", lfOnly, {lfOnly, "", ""}},
      {"LF inside a line is a character", "a\nb\r\nc\r\n", {"a\nb", "c", ""}},
      {"CR CR gives an empty line", "a\r\rb\r\n", {"a", "", "b"}},
      {"LF after CR LF starts the next line", "a\r\n\nb\r\n", {"a", "\nb", ""}},
      {"300 characters: first 255, rest skipped", longLine + "\r\nnext\r\n", {std::string(255, 'L'), "next", ""}},
      {"Ctrl-Z at the start of line 2 ends the file",
       "pw\r\n\x1A"
       "30\r\n2\r\n",
       {"pw", "", "", ""}},
      {"Ctrl-Z inside a line",
       "ab\x1A"
       "cd\r\nef\r\n",
       {"ab", ""}},
      {"trailing blanks and tabs kept", "secret \r\n\t@X1Fhi \r\n", {"secret ", "\t@X1Fhi ", ""}},
      {"short file", "only\r\n", {"only", "", "", ""}},
      {"empty file", "", {"", "", ""}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "page.ini", c.content);
    // The length of the expected list sets how many reads are made; its trailing empty strings are
    // reads at or after the end.
    EXPECT_EQ(ReadLines(dir / "page.ini", static_cast<int>(c.lines.size())), c.lines);
  }
}

TEST(TextReader, CapacityOfTheTargetTextCutsTheLine) {
  TempDir dir;
  WriteFile(dir / "t.txt", "abcdefgh\r\nij\r\n");
  // With room for 3 characters the first line gives "abc", and "defgh" is dropped rather than
  // returned by the next read.
  EXPECT_EQ(ReadLines(dir / "t.txt", 2, 3), (std::vector<std::string>{"abc", "ij"}));
}

TEST(TextReader, MissingFileAndClosedReader) {
  TempDir dir;
  pc::dos::TextReader t;
  EXPECT_EQ(pc::dos::OpenText(t, dir / "page.ini"), 2);
  Text line;
  // After the failed open the reader counts as not open, so reading and closing both give 103.
  EXPECT_EQ(pc::dos::ReadLine(t, line), 103);
  EXPECT_EQ(pc::dos::CloseText(t), 103);
}

}  // namespace
