// Reading page.ini: eighteen lines into the fields, whatever the file holds.
#include <string>
#include <vector>

#include "pager_fixture.h"

namespace pager_test {
namespace {

// Flattens the configuration in file order, three general values and then handle, description and
// tune of each operator, so the result compares entry by entry with the eighteen lines of a file.
std::vector<std::string> Fields() {
  std::vector<std::string> f = {pagerConfig.pagePassword.str(), pagerConfig.pageSeconds.str(),
                                pagerConfig.operatorCount.str()};
  for (const OperatorEntry& op : pagerConfig.operators) {
    f.push_back(op.handle.str());
    f.push_back(op.description.str());
    f.push_back(op.tuneFile.str());
  }
  return f;
}

// The line end follows the last line too; cases about a missing final line end therefore spell out
// their text.
std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string s;
  for (const auto& l : lines) s += l + end;
  return s;
}

// Eighteen distinct lines, as a sysop would write them.
std::vector<std::string> Eighteen() {
  std::vector<std::string> l = {"pass word", "45", "2"};
  for (int k = 1; k <= 5; ++k) {
    l.push_back("@X0FOp " + std::to_string(k));
    l.push_back("\tdesc " + std::to_string(k) + " ");
    l.push_back("C:\\TUNES\\T" + std::to_string(k) + ".HSC");
  }
  return l;
}

// Growing to 18 entries appends empty strings, so a field whose line is absent is expected to be
// empty.
std::vector<std::string> Padded(std::vector<std::string> v) {
  v.resize(18);
  return v;
}

class PageIniTest : public PagerTest {};

TEST_F(PageIniTest, EighteenLinesFillTheFieldsWhateverTheFileHolds) {
  const std::vector<std::string> all = Eighteen();
  const std::vector<std::string> firstNine(all.begin(), all.begin() + 9);
  const std::string longLine(300, 'h');
  std::vector<std::string> withLong = Eighteen();
  withLong[3] = longLine;
  std::vector<std::string> lfOnly = Eighteen();
  // Without a CR the text is a single line. One copy is 185 bytes and would fit into a field; two
  // make 370, so the cut at 255 shows.
  const std::string lfText = Lines(lfOnly, "\n") + Lines(lfOnly, "\n");  // longer than one field
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> want;
  };
  // In the mixed case, CR LF ends "a\nb", a lone CR ends "c", the next CR LF ends an empty line,
  // and the last CR ends "d\n". The Ctrl-Z literals are split because the digits after them would
  // otherwise join the hex escape.
  const Case cases[] = {
      {"eighteen lines with count 2: all five operators are read", Lines(Eighteen()), Eighteen()},
      {"more than eighteen lines", Lines(Eighteen()) + "extra\r\nmore\r\n", Eighteen()},
      {"the file ends after line 9", Lines(firstNine), Padded(firstNine)},
      {"three lines", Lines({"pw", "30", "3"}), Padded({"pw", "30", "3"})},
      {"the last line has no line end", "pw\r\n30\r\n3", Padded({"pw", "30", "3"})},
      {"an empty file", "", Padded({})},
      {"LF alone is a character of the line", lfText, Padded({lfText.substr(0, 255)})},
      {"an LF right after a CR belongs to the line end, a lone CR ends a line too", "a\nb\r\nc\r\r\nd\n\r",
       Padded({"a\nb", "c", "", "d\n"})},
      {"a line of 300 characters keeps 255, the next field takes the next line", Lines(withLong),
       [&] {
         std::vector<std::string> w = Eighteen();
         w[3] = longLine.substr(0, 255);
         return w;
       }()},
      {"Ctrl-Z at the start of line 2 ends the file",
       "pw \r\n\x1A"
       "30\r\n3\r\nOp\r\n",
       Padded({"pw "})},
      {"Ctrl-Z inside a line",
       "pw\r\n3\x1A"
       "0\r\n",
       Padded({"pw", "3"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetPagerConfig();
    // Planted in the eighteenth field after the reset: short files must clear it, not merely leave
    // it alone.
    pagerConfig.operators[4].tuneFile = "left over";
    WriteFile(root_ / "page.ini", c.file);
    readPagerConfig();
    EXPECT_EQ(Fields(), c.want);
  }
}

TEST_F(PageIniTest, TheNameIsFoundWithoutRegardToCase) {
  WriteFile(root_ / "PAGE.INI", Lines(Eighteen()));
  readPagerConfig();
  EXPECT_EQ(Fields(), Eighteen());
}

TEST_F(PageIniTest, AMissingFileIsTheRunTimeErrorStopWithNumberTwo) {
  fs::create_directories(root_ / "elsewhere");
  WriteFile(root_ / "elsewhere" / "page.ini", Lines(Eighteen()));  // not the current directory
  // Stays -1 when nothing is thrown, so a read that returns normally fails the check too.
  int code = -1;
  try {
    readPagerConfig();
  } catch (const pc::dos::HaltRequest& h) {
    code = h.code;
  }
  EXPECT_EQ(code, 2);
  EXPECT_EQ(ScreenRow(1).substr(0, 21), "Runtime error 002 at ");
}

}  // namespace
}  // namespace pager_test
