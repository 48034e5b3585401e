/*
 * Checks how the text reader of pc::dos cuts a file into lines, and which files it will not open.
 * Most tests write a file into a temporary directory and hand it to ReadLines, which opens it,
 * reads a fixed number of lines and closes it, expecting status 0 at each step. The tests of
 * failure call OpenText and ReadLine themselves, because there the codes are the result: 2 for a
 * missing file, 5 for a refused one, 103 for a reader that is not open.
 */
#include <gtest/gtest.h>

#include <future>

#include "platform/dos/files.h"
#include "platform/dos/report.h"
#include "tests/platform/test_support.h"

namespace {

using namespace test_support;

// Reads n lines the way page.ini is read.
std::vector<std::string> ReadLines(const std::string& path, int n, uint8_t capacity = 255) {
  pc::dos::TextReader t;
  EXPECT_EQ(pc::dos::OpenText(t, path), 0);
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    Text line(capacity);
    // Status 0 is expected past the end of the file too, where the line comes back empty, so n may
    // exceed the lines the file has.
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
  // The number of expected lines is also the number of reads, so the empty strings at the end
  // check reads past the last line. Literals are split after \x1A because a hex escape swallows
  // the hex digits that follow it.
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
    EXPECT_EQ(ReadLines(dir / "page.ini", static_cast<int>(c.lines.size())), c.lines);
  }
}

TEST(TextReader, CapacityOfTheTargetTextCutsTheLine) {
  TempDir dir;
  WriteFile(dir / "t.txt", "abcdefgh\r\nij\r\n");
  // "ij" as the second line shows that "defgh" was dropped, not kept for the next read.
  EXPECT_EQ(ReadLines(dir / "t.txt", 2, 3), (std::vector<std::string>{"abc", "ij"}));
}

TEST(TextReader, MissingFileAndClosedReader) {
  TempDir dir;
  pc::dos::TextReader t;
  EXPECT_EQ(pc::dos::OpenText(t, dir / "page.ini"), 2);
  Text line;
  EXPECT_EQ(pc::dos::ReadLine(t, line), 103);
  EXPECT_EQ(pc::dos::CloseText(t), 103);
}

// Whatever the name leads to that is no text file of a sysop's is refused
// at open, access denied with its reason, at once: nothing waits for a
// writer, nothing is read into memory beyond the bound.
TEST(TextReader, WhatIsNoTextFileIsRefusedAtOnce) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    const char* why;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "a FIFO, not a regular file"},
      {"a link to /dev/zero", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       "a character device, not a regular file"},
      {"a directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
       "a directory, not a regular file"},
      // Sparse: 300 MB that take no disk.
      {"a file of 300 MB",
       [](const std::string& p) {
         WriteFile(p, "pw\r\n30\r\n1\r\n");
         // Growing the file leaves valid lines at its start, so its size alone is the reason to
         // refuse it.
         ASSERT_EQ(truncate(p.c_str(), 300'000'000), 0);
       },
       "300000000 bytes, more than the 65536 a text file may hold"},
      {"one byte past the bound", [](const std::string& p) { WriteFile(p, std::string(65537, 'x')); },
       "65537 bytes, more than the 65536 a text file may hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, as mkfifo, symlink and mkdir fail on a name that exists.
    TempDir dir;
    const std::string path = dir / "page.ini";
    c.make(path);
    // Opened on another thread, so that an open that blocks is seen as a time-out here. Without
    // the writer below, get() would then wait forever.
    auto opened = std::async(std::launch::async, [&] {
      pc::dos::TextReader t;
      const int e = pc::dos::OpenText(t, path);
      Text line;
      return std::make_pair(e, pc::dos::ReadLine(t, line));
    });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the open waits";
      // A writer that comes and goes lets a reader blocked on a FIFO go on.
      close(open(path.c_str(), O_WRONLY));
    }
    const auto [code, read] = opened.get();
    EXPECT_EQ(code, 5);
    EXPECT_EQ(read, 103) << "the reader was left open";
    EXPECT_EQ(pc::dos::TakeFileFailure(5).why, c.why);
  }
}

TEST(TextReader, AFileOfTheBoundIsReadWhole) {
  TempDir dir;
  const std::string tail = "\r\nlast\r\n";
  // The tail is 8 bytes, so 65528 x's bring the file to exactly 65536. Reading "last" proves that
  // the final bytes were reached.
  WriteFile(dir / "page.ini", std::string(65536 - tail.size(), 'x') + tail);
  EXPECT_EQ(ReadLines(dir / "page.ini", 3), (std::vector<std::string>{std::string(255, 'x'), "last", ""}));
}

}  // namespace
