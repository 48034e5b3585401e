// The capture file as the sysop's Alt-Q and the caller's typing drive it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "doorkit/capture.h"
#include "doorkit/keys.h"
#include "doorkit/lineinput.h"
#include "doorkit/output.h"
#include "doorkit/status.h"
#include "tests/doorkit/input_fixture.h"

namespace input_test {
namespace {

class CaptureKeyTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    DoorSession.GraphicsMode = "ASC";
  }

  void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  // Alt-Q from wherever the sysop sits.
  static void AltQ() {
    if (DoorFlag(kDiLocalFlag)) {
      pc::console::PushKey(0, kAltQ);
    } else {
      SysopPresses(kAltQ);
    }
    EXPECT_EQ(GetKey(), 0);
  }

  static std::string FlagsField() { return test_support::ScreenRow(1).substr(60, 14); }
};

TEST_F(CaptureKeyTest, OnAtStartThenAltQTwice) {
  WriteFile(Path("VRCAP1.CAP"), "old:");
  ShowBar();
  SetDoorFlag(kDiCaptureFlag, true);
  OpenCapture();  // as start-up does for a record that asks for capture
  DrawStatusBar(StatusBarMode::kWhole);
  ASSERT_EQ(FlagsField(), "Flags:[ascQf-]");

  WriteColour("one ");
  AltQ();
  EXPECT_EQ(DoorSession.DoorInfo.Bytes[kDiCaptureFlag], 0);
  EXPECT_EQ(FlagsField(), "Flags:[ascqf-]");
  EXPECT_EQ(CaptureFile(), "old:one ") << "closing writes out what was buffered";

  WriteColour("two ");
  AltQ();
  EXPECT_EQ(DoorSession.DoorInfo.Bytes[kDiCaptureFlag], 1);
  EXPECT_EQ(FlagsField(), "Flags:[ascQf-]");
  WriteColour("three");
  AltQ();

  EXPECT_EQ(CaptureFile(), "old:one three");
  EXPECT_EQ(Take(), "one two three") << "the caller got everything";
}

TEST_F(CaptureKeyTest, AltQCreatesTheFileWhenThereIsNone) {
  AltQ();
  EXPECT_EQ(DoorSession.DoorInfo.Bytes[kDiCaptureFlag], 1);
  WriteColour("hello");
  AltQ();
  EXPECT_EQ(CaptureFile(), "hello");
}

struct EchoCase {
  const char* name;
  bool local;
  bool masked;
  std::string captured;
  std::string sent;  // to the caller
};
void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

const EchoCase kEchoes[] = {
    {"Remote", false, false, "ab\b \b\r\n", "ab" + kErase + "\r\n"},
    {"Local", true, false, "ab\b \b\r\n", ""},
    {"RemoteMasked", false, true, "  \b \b\r\n", "  " + kErase + "\r\n"},
    {"LocalMasked", true, true, "  \b \b\r\n", ""},
};

class CaptureEcho : public CaptureKeyTest, public ::testing::WithParamInterface<EchoCase> {};

// The caller receives seven bytes for an erasure, the file the three that
// SendRaw was given.
TEST_P(CaptureEcho, FileHoldsTheEchoAsSent) {
  const EchoCase& c = GetParam();
  if (c.local) MakeLocal();
  AltQ();
  if (c.local) {
    for (char k : std::string("ab\b\r")) pc::console::PushKey(static_cast<uint8_t>(k), 0);
  } else {
    CallerTypes("ab\b\r");
  }

  EXPECT_EQ(ReadLine(20, c.masked), "a");
  AltQ();

  EXPECT_EQ(CaptureFile(), c.captured);
  EXPECT_EQ(Take(), c.sent);
  if (c.local) {
    EXPECT_EQ(Fake().portCalls, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureEcho, ::testing::ValuesIn(kEchoes),
                         [](const auto& p) { return std::string(p.param.name); });

struct UnwritableCase {
  const char* name;
  const char* directory;  // under the test's BBS directory
  bool readOnly;          // made read-only
  bool nameIsDirectory;   // the capture name is taken by a directory
  int code;
};
void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

const UnwritableCase kUnwritable[] = {
    {"ReadOnlyDirectory", "ro", true, false, 5},
    {"NameTakenByADirectory", "logs", false, true, 5},
    {"MissingDirectory", "missing", false, false, 3},
};

// Runs body as a user the directory's permissions hold for: root writes to
// a read-only directory anyway, so a root test runs it in a child that has
// given its privileges up. Returns what body returned (the exit status).
int AsUnprivilegedUser(const std::function<int()>& body) {
  if (geteuid() != 0) return body();
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(250);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CaptureUnwritable : public CaptureKeyTest, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(CaptureUnwritable, AltQStopsWithRunTimeErrorAndLosesNothingElse) {
  const UnwritableCase& c = GetParam();
  const std::string capDir = Path(c.directory);
  chmod(dir_.c_str(), 0755);
  if (c.readOnly || c.nameIsDirectory) std::filesystem::create_directory(capDir);
  if (c.nameIsDirectory) std::filesystem::create_directory(capDir + "/VRCAP1.CAP");
  if (c.readOnly) chmod(capDir.c_str(), 0555);
  SetConfigText(kCfgCaptureDirectory, capDir);
  const std::string bbsCopy(kDoorInfoSize, 'B');
  WriteFile(Path("VRDOOR.1"), bbsCopy);
  WriteColour("before");
  SysopPresses(kAltQ);

  // The checks that only the process that ran it can make come back in its
  // result: the run-time error's code when they hold.
  const int result = AsUnprivilegedUser([&] {
    const std::optional<int> code = Ends([] { GetKey(); });
    bool reported = false;
    const std::string report = "Runtime error 00" + std::to_string(c.code) + " at ";
    for (int row = 1; row <= 25; ++row) reported |= test_support::ScreenRow(row).find(report) != std::string::npos;
    if (!code) return 240;
    if (!reported) return 241;
    if (Fake().closeCalls != 0) return 242;  // the door exit closed the port
    if (Take() != "before") return 243;
    return *code;
  });

  EXPECT_EQ(result, c.code);
  EXPECT_EQ(DoorFile(), bbsCopy) << "the door exit does not run after a run-time error";
  EXPECT_FALSE(std::filesystem::is_regular_file(capDir + "/VRCAP1.CAP"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureUnwritable, ::testing::ValuesIn(kUnwritable),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace input_test
