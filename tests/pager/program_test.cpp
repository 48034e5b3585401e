// The programs pager1, pager2 and pager3 as the BBS runs them: a node
// directory as drive C:, page.ini in the current directory, no terminal, the
// local screen dumped at the end.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "pager_fixture.h"
#include "tests/support/process.h"
#include "tests/support/screen_rows.h"

namespace pager_test {
namespace {

struct Exit {
  int code = -1;                    // -1: did not end in time (it was killed)
  std::vector<std::string> screen;  // the dump's character rows
  std::string stderrText;
};

// The column (from 1) at which an ASCII text starts in a dump row, which is
// UTF-8; 0 when it is not there.
int ColumnOf(const std::string& row, const std::string& ascii) {
  std::string cols;  // one byte per column, non-ASCII glyphs as "?"
  for (size_t i = 0; i < row.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(row[i]);
    if ((b & 0xC0) == 0x80) continue;
    cols += b < 0x80 ? static_cast<char>(b) : '?';
  }
  const size_t at = cols.find(ascii);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

class ProgramTest : public PagerTest {
 protected:
  // Runs a program in the node as it stands, with only the settings given
  // (NAME=VALUE, replacing the defaults); waits for it with a deadline.
  Exit Run(const std::string& program, const std::vector<std::string>& settings) {
    const fs::path dump = root_ / "screen.txt";
    const fs::path err = root_ / "stderr.txt";
    std::vector<std::string> env = {
        "VIREO_DRIVE_C=" + root_.string(),    "SYSTEM=C:\\BBS",    "VIREO_CONSOLE=none", "VIREO_AUDIO=none",
        "VIREO_SCREEN_DUMP=" + dump.string(), "VIREO_CLOCK_RATE=1"};
    for (const std::string& setting : settings) {
      const std::string name = setting.substr(0, setting.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      env.push_back(setting);
    }
    // Its standard output and error share one file and its offset.
    const int out = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(out, 0) << err;
    test_support::ProcessOptions p;
    p.argv = {std::string(PAGER_BIN_DIR) + "/" + program, std::to_string(kNode)};
    p.env = env;
    p.cwd = root_.string();
    p.out = p.err = test_support::Stream::Fd(out);
    Exit result;
    {
      test_support::Process door(std::move(p));
      close(out);
      result.code = door.Wait(std::chrono::seconds(30));
    }
    result.screen = test_support::ParseScreenDump(ReadFile(dump)).text;
    result.stderrText = ReadFile(err);
    return result;
  }

  // A door information file the door exit would shorten to one record, so
  // that an untouched file shows at a glance.
  void LongDoorFile() { door_.bytes.resize(1500, '\x5A'); }
};

TEST_F(ProgramTest, AnOperatorCountOtherThanOneToFiveEndsAtOnceWithoutTheDoorExit) {
  struct Case {
    const char* count;
    const char* program;
  };
  const Case cases[] = {{" 3", "pager1"}, {"3 ", "pager2"}, {"03", "pager3"},
                        {"0", "pager1"},  {"6", "pager2"},  {"", "pager3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " with count \"" + c.count + "\"");
    TearDown();
    SetUp();
    LongDoorFile();
    pageIni_ = PageIni(c.count);
    WriteFiles();
    const uint64_t inode = Inode(DoorPath());
    const Exit e = Run(c.program, {});
    EXPECT_EQ(e.code, 0) << e.stderrText;
    ASSERT_EQ(e.screen.size(), 25u);
    for (const std::string& row : e.screen) EXPECT_EQ(row, "") << "nothing is drawn";
    EXPECT_EQ(Capture(), "") << "nothing is sent";
    EXPECT_EQ(DoorFile(), door_.bytes);
    EXPECT_EQ(Inode(DoorPath()), inode);
  }
}

TEST_F(ProgramTest, AMissingPageIniStopsWithRunTimeError2AndLeavesTheRecordAlone) {
  LongDoorFile();
  WriteFiles();
  fs::remove(root_ / "page.ini");
  const Exit e = Run("pager1", {});
  EXPECT_EQ(e.code, 2) << e.stderrText;
  const std::regex report("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.");
  int found = 0;
  for (const std::string& row : e.screen) found += std::regex_match(row, report) ? 1 : 0;
  EXPECT_EQ(found, 1) << "the report is on the local screen";
  EXPECT_EQ(DoorFile(), door_.bytes);
}

// Exit status 1 is a machine the settings do not let start: a COM line
// that cannot be opened (a device that is not there) stops the program
// before the door, with one line naming the setting. (No line at the port
// at all is the door's own "Failed to open port", which ends with 0.)
TEST_F(ProgramTest, AComLineThatCannotBeOpenedStopsBeforeTheDoorWithExitStatus1) {
  LongDoorFile();
  WriteFiles();
  const Exit e = Run("pager1", {"VIREO_COM1=/nonexistent/ttyS9"});
  EXPECT_EQ(e.code, 1) << e.stderrText;
  EXPECT_EQ(e.stderrText, "VIREO_COM1: cannot open /nonexistent/ttyS9: No such file or directory\n");
  for (const std::string& row : e.screen) EXPECT_EQ(row, "") << "nothing is drawn";
  EXPECT_EQ(DoorFile(), door_.bytes);
}

// The programs differ only in their theme; each one draws its own and waits
// in its own box until the door's inactivity limit (run on a fast clock)
// ends the session through the door exit.
TEST_F(ProgramTest, EachProgramDrawsItsOwnThemeAndEndsThroughTheDoorExit) {
  struct Case {
    const char* program;
    int choiceRow, choiceCol;
    const char* prompt;
  };
  const Case cases[] = {{"pager1", 18, 54, "Chose A Numba! [ ]"},
                        {"pager2", 14, 54, "Chose a Numba! [ ]"},
                        {"pager3", 14, 56, "Chose OP to page [ ]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    TearDown();
    SetUp();
    LongDoorFile();
    door_.Byte(kDiStatusBarFlag, 1);
    WriteFiles();
    const Exit e = Run(c.program, {"VIREO_CLOCK_RATE=2000"});
    EXPECT_EQ(e.code, 0) << e.stderrText;
    ASSERT_EQ(e.screen.size(), 25u);
    // Below the status bar the local screen is two rows lower than the caller's.
    const std::string& row = e.screen[static_cast<size_t>(c.choiceRow + 2 - 1)];
    EXPECT_EQ(ColumnOf(row, c.prompt), 38) << row;
    EXPECT_EQ(DoorFile().size(), static_cast<size_t>(kDoorInfoSize)) << "the door exit wrote the record";
    const std::string sent = Capture();
    const std::string wait = Pos(c.choiceRow, c.choiceCol);
    EXPECT_EQ(sent.rfind("\x1b[2J\x1b[H", 0), 0u);
    ASSERT_GE(sent.size(), wait.size());
    EXPECT_EQ(sent.substr(sent.size() - wait.size()), wait) << "the cursor was last put into the box";
  }
}

}  // namespace
}  // namespace pager_test
