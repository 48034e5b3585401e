#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/capture.h"
#include "doorkit/session.h"
#include "tests/doorkit/session_fixture.h"

namespace session_test {
namespace {

class CaptureTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    LoadRecords();
  }
};

TEST_F(CaptureTest, AppendsAfterTheTextBeforeAnEndOfTextMark) {
  const std::string x300 = std::string(300, 'x');
  std::string early = x300, both = x300, late = x300;
  early[50] = 26;  // outside the last 128 bytes: kept
  both[50] = 26;
  both[250] = 26;
  both[280] = 26;
  late[299] = 26;
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nothing: no file
    std::string after;
  };
  const std::vector<Case> cases{
      {"NoFile", std::nullopt, "new"},
      {"EmptyFile", std::string(), "new"},
      {"PlainText", std::string("hello"), "hellonew"},
      {"MarkAtTheEnd", std::string("hello\x1A"), "hellonew"},
      {"FirstMarkCuts", std::string("he\x1Allo\x1A"), "henew"},
      {"OnlyMarks", std::string("\x1A\x1A"), "new"},
      {"MarkBeforeTheLast128Bytes", early, early + "new"},
      {"FirstMarkWithinTheLast128Bytes", both, both.substr(0, 250) + "new"},
      {"MarkAsTheLastByteOfALongFile", late, late.substr(0, 299) + "new"},
  };
  for (const Case& c : cases) {
    fs::remove(CapturePath());
    if (c.before) WriteFile(CapturePath(), *c.before);
    OpenCapture();
    CaptureAppend("new");
    CloseCapture();
    EXPECT_EQ(ReadFile(CapturePath()), c.after) << c.name;
  }
}

TEST_F(CaptureTest, BytesReachTheDiskWhenTheBufferIsFullAndAtTheClose) {
  OpenCapture();
  CaptureAppend(std::string(100, 'a'));
  CaptureAppend(std::string(27, 'b'));
  EXPECT_EQ(ReadFile(CapturePath()).size(), 0u);
  CaptureAppend("cd");
  EXPECT_EQ(ReadFile(CapturePath()), std::string(100, 'a') + std::string(27, 'b') + "c");
  CloseCapture();
  EXPECT_EQ(ReadFile(CapturePath()), std::string(100, 'a') + std::string(27, 'b') + "cd");
}

TEST_F(CaptureTest, ClosingAndOpeningAgainAppends) {
  OpenCapture();
  CaptureAppend("first ");
  CloseCapture();
  OpenCapture();
  CaptureAppend("second");
  CloseCapture();
  EXPECT_EQ(ReadFile(CapturePath()), "first second");
}

TEST_F(CaptureTest, FileNameFromTheCaptureDirectoryAndTheNode) {
  struct Case {
    std::string directory;
    uint8_t node;
    std::string name;
  };
  const std::string longDir = "C:\\" + std::string(100, 'D');
  const std::vector<Case> cases{
      {"C:\\BBS\\LOGS", 3, "C:\\BBS\\LOGS\\VRCAP3.CAP"},
      {"", 7, "\\VRCAP7.CAP"},
      {"D:", 255, "D:\\VRCAP255.CAP"},
      {longDir, 12, (longDir + "\\VRCAP12.CAP").substr(0, 79)},
  };
  for (const Case& c : cases) {
    PutText(config_, kCfgCaptureDirectory, c.directory);
    LoadRecords();
    NodeNumber = c.node;
    EXPECT_EQ(CaptureFileName(), c.name);
  }
}

TEST_F(CaptureTest, FailuresAreRunTimeErrors) {
  EXPECT_EQ(HaltCode([] { CaptureAppend("x"); }), 103);  // never opened

  PutText(config_, kCfgCaptureDirectory, "C:\\BBS\\MISSING");
  LoadRecords();
  EXPECT_EQ(HaltCode([] { OpenCapture(); }), 3);

  PutText(config_, kCfgCaptureDirectory, "C:\\BBS\\CAP");
  LoadRecords();
  fs::create_symlink("/dev/full", CapturePath());
  ASSERT_EQ(HaltCode([] { OpenCapture(); }), std::nullopt);
  EXPECT_EQ(HaltCode([] { CaptureAppend(std::string(128, 'z')); }), 101);
}

TEST_F(CaptureTest, ReadOnlyDirectoryEndsWithARunTimeError) {
  fs::permissions(root_ / "BBS" / "CAP", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(CodeInUnprivilegedChild([] { OpenCapture(); }), 5);
  EXPECT_FALSE(fs::exists(CapturePath()));
}

TEST_F(CaptureTest, ReadOnlyFileEndsWithARunTimeError) {
  WriteFile(CapturePath(), "old");
  fs::permissions(CapturePath(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(CodeInUnprivilegedChild([] { OpenCapture(); }), 5);
  EXPECT_EQ(ReadFile(CapturePath()), "old");
}

}  // namespace
}  // namespace session_test
