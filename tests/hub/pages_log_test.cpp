// The pages list on disk: a line per change, a torn last line left by a
// kill, and a restart that reads it all back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/hub/hub_fixture.h"
#include "tools/vireo-node/hub/pages_log.h"

namespace hub_test {
namespace {

using vnode::hub::PageRecord;
using vnode::hub::PagesLog;

// The caller, operator, reason and seconds are fixed, so two records made with the same arguments
// are equal. The repeated Put below relies on that to count as no change.
PageRecord Page(int64_t time, const std::string& node, const std::string& outcome) {
  PageRecord p;
  p.timeMs = time;
  p.nodeId = node;
  p.caller = "Jane";
  p.operatorHandle = "Sysop";
  p.reason = "help";
  p.seconds = 30;
  p.outcome = outcome;
  return p;
}

// Writes behind PagesLog's back, to set up a damaged file. The file is made if it is not there,
// and the unnamed stream closes at the end of the statement, so a following Open sees the bytes.
void Append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
}

// getline also hands back a last part that has no line end, so the count alone does not show
// whether the file ends whole.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  return lines;
}

TEST(PagesLog, EachChangeIsOneLineAndTheLastLineOfAPageCounts) {
  const std::string dir = TempDir();
  const std::string path = dir + "/pages.jsonl";
  PagesLog log;
  std::vector<std::string> notes;
  ASSERT_EQ(log.Open(path, notes), std::nullopt);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask leaves the permission bits: read and write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(log.Put(Page(1000, "1", "pending")), std::nullopt);
  EXPECT_EQ(log.Put(Page(2000, "2", "pending")), std::nullopt);
  EXPECT_EQ(log.Put(Page(2000, "2", "pending")), std::nullopt);  // unchanged: not written again
  PageRecord answered = Page(1000, "1", "answered");
  answered.from = "web";
  answered.seen = true;
  EXPECT_EQ(log.Put(answered), std::nullopt);
  // Four Puts make three lines: both pending pages and the answer, but not the repeat.
  EXPECT_EQ(Lines(path).size(), 3u);

  const std::vector<PageRecord> pages = log.Pages();
  ASSERT_EQ(pages.size(), 2u);
  // The order goes by the page's own time, not by the last change: page 1000 was written last and
  // still comes second.
  EXPECT_EQ(pages[0].timeMs, 2000) << "newest first";
  EXPECT_EQ(pages[1].outcome, "answered");
  EXPECT_EQ(pages[1].from, "web");
  fs::remove_all(dir);
}

// A kill in the middle of a write leaves the last line without its end:
// it is dropped, cut off the file, and what is appended next is whole.
TEST(PagesLog, ATornLastLineIsDroppedAndTheNextLineIsWhole) {
  const std::string dir = TempDir();
  const std::string path = dir + "/pages.jsonl";
  {
    // The block ends this log before the file is torn, as a kill would end its process.
    PagesLog log;
    std::vector<std::string> notes;
    ASSERT_EQ(log.Open(path, notes), std::nullopt);
    ASSERT_EQ(log.Put(Page(1000, "1", "not-answered")), std::nullopt);
    ASSERT_EQ(log.Put(Page(2000, "3", "pending")), std::nullopt);
  }
  const std::string whole = PagesLog::Line(Page(2000, "3", "answered"));
  // Half of the line has no line end, which is what marks it as torn.
  Append(path, whole.substr(0, whole.size() / 2));

  PagesLog again;
  std::vector<std::string> notes;
  ASSERT_EQ(again.Open(path, notes), std::nullopt);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("the last line was not written whole"), std::string::npos) << notes[0];
  std::vector<PageRecord> pages = again.Pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].outcome, "pending") << "the torn change never happened";
  EXPECT_EQ(ReadFile(path).back(), '\n') << "the torn part is cut off";

  // Makes the reopened log write again. Had the torn bytes stayed, the next line would be joined
  // to them and the Parse loop below would fail.
  ASSERT_EQ(again.MarkSeen(), std::nullopt);
  PagesLog third;
  notes.clear();
  ASSERT_EQ(third.Open(path, notes), std::nullopt);
  // notes[0] is evaluated only when the expectation fails, and then there is an element to read.
  EXPECT_TRUE(notes.empty()) << notes[0];
  pages = third.Pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages[0].seen && pages[1].seen);
  for (const std::string& line : Lines(path)) EXPECT_TRUE(PagesLog::Parse(line)) << line;
  fs::remove_all(dir);
}

TEST(PagesLog, LinesThatAreNoPageAreSkippedWithANote) {
  const std::string dir = TempDir();
  const std::string path = dir + "/pages.jsonl";
  Append(path, PagesLog::Line(Page(1000, "1", "ended")) + "not json\n" + R"({"time":5,"node":"2","outcome":"maybe"})" +
                   "\n" + R"({"node":"2","outcome":"ended"})" + "\n\n" + PagesLog::Line(Page(3000, "2", "answered")));
  PagesLog log;
  std::vector<std::string> notes;
  ASSERT_EQ(log.Open(path, notes), std::nullopt);
  ASSERT_EQ(notes.size(), 1u) << "one note, not one per line";
  EXPECT_NE(notes[0].find("line 2 is not a page"), std::string::npos) << notes[0];
  ASSERT_EQ(log.Pages().size(), 2u);
  fs::remove_all(dir);
}

TEST(PagesLog, TextsThatAreNotUtf8AreKeptReplaced) {
  PageRecord p = Page(1000, "1", "pending");
  // The byte FF never occurs in UTF-8 and comes back as U+FFFD, while the valid two-byte letter
  // after it must stay as it is.
  p.caller = "J\xFFne \xC3\xA9";
  p.reason = "quote \" and \\ and \n";
  const std::string line = PagesLog::Line(p);
  // The line end inside the reason has to be escaped, or one record would take up two lines of the
  // file.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
  // Parse gets the line without its end, as Lines also delivers it.
  const std::optional<PageRecord> back = PagesLog::Parse(line.substr(0, line.size() - 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->caller, "J\xEF\xBF\xBDne \xC3\xA9");
  EXPECT_EQ(back->reason, p.reason);
}

TEST(PagesLog, AFileThatCannotBeOpenedSaysWhy) {
  const std::string dir = TempDir();
  // A directory in the file's place cannot be opened for writing even by root, whom permission
  // bits would not stop.
  fs::create_directory(dir + "/pages.jsonl");
  PagesLog log;
  std::vector<std::string> notes;
  const std::optional<std::string> e = log.Open(dir + "/pages.jsonl", notes);
  ASSERT_TRUE(e);
  EXPECT_NE(e->find("cannot open " + dir + "/pages.jsonl: "), std::string::npos) << *e;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hub_test
