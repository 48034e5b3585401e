// The programs pager1, pager2 and pager3 as the BBS runs them: a node
// directory as drive C:, page.ini in the current directory, no terminal, the
// local screen dumped at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pager_fixture.h"

namespace pager_test {
namespace {

struct Exit {
  int code = -1;  // -1: did not end in time (it was killed)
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
    std::vector<std::string> env = {"VIREO_DRIVE_C=" + root_.string(), "SYSTEM=C:\\BBS", "VIREO_CONSOLE=none",
                                    "VIREO_AUDIO=none", "VIREO_SCREEN_DUMP=" + dump.string(), "VIREO_CLOCK_RATE=1"};
    for (const std::string& setting : settings) {
      const std::string name = setting.substr(0, setting.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      env.push_back(setting);
    }
    const std::string path = std::string(PAGER_BIN_DIR) + "/" + program;
    const std::string node = std::to_string(kNode);
    // Everything the child needs is made before the fork: another thread
    // of this process may hold the allocator's lock at that moment.
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(node.c_str()), nullptr};
    const std::string dir = root_.string(), errPath = err.string();
    pid_t pid = fork();
    if (pid == 0) {
      int in = open("/dev/null", O_RDONLY);
      int out = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execve(path.c_str(), argv, envp.data());
      _exit(127);
    }
    Exit result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    for (;;) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string text = ReadFile(dump);
    size_t at = 0;
    for (int row = 0; row < 25 && at < text.size(); ++row) {
      size_t end = text.find('\n', at);
      result.screen.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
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
