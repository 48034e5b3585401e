#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/capture.h"
#include "doorkit/door_session.h"
#include "tests/doorkit/door_session_fixture.h"
#include "tests/support/file_size_limit.h"

namespace door_session_test {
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
  // 79 characters with node 12: the longest name there is room for.
  const std::string longest = "C:\\" + std::string(64, 'D');
  const std::vector<Case> cases{
      {"C:\\BBS\\LOGS", 3, "C:\\BBS\\LOGS\\VRCAP3.CAP"},
      {"", 7, "\\VRCAP7.CAP"},
      {"D:", 255, "D:\\VRCAP255.CAP"},
      {longest, 12, longest + "\\VRCAP12.CAP"},
  };
  for (const Case& c : cases) {
    PutText(config_, kCfgCaptureDirectory, c.directory);
    LoadRecords();
    DoorSession.NodeNumber = c.node;
    EXPECT_EQ(CaptureFileName(), c.name);
  }
}

// Cut to 79 characters the name would be another file: VRCAP1.CA, VRCAP1,
// the directory's own name, or a file in the directory above. Such a name
// is refused at the open, with the whole name on stderr, and nothing is
// made or written under the cut one.
TEST_F(CaptureTest, NameLongerThanItsRoomIsRefusedNeverCut) {
  struct Case {
    size_t directoryLength;  // of the directory's last component
    uint8_t node;
  };
  // "C:\BBS\CAP\" is 11 characters; the rest is a directory of x.
  const Case cases[] = {
      {58, 1},  // 80 characters, cut to ...\VRCAP1.CA
      {61, 1},  // ...\VRCAP1
      {65, 1},  // ...\VR
      {68, 1},  // the directory itself
      {69, 1},  // a file in the directory above, named by the first 79
      {110, 255},
  };
  for (const Case& c : cases) {
    const std::string component(c.directoryLength, 'x');
    fs::create_directories(root_ / "BBS" / "CAP" / component);
    const std::string directory = "C:\\BBS\\CAP\\" + component;
    const std::string whole = directory + "\\VRCAP" + std::to_string(c.node) + ".CAP";
    ASSERT_GT(whole.size(), 79u);
    PutText(config_, kCfgCaptureDirectory, directory);
    LoadRecords();
    DoorSession.NodeNumber = c.node;
    const std::string cut = whole.substr(0, 79);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(HaltCode([] { OpenCapture(); }), 3) << whole;
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line = LineStartingWith(err, "capture file " + whole + ": ");
    EXPECT_NE(line.find("only 79 fit"), std::string::npos) << err;
    EXPECT_TRUE(line.ends_with("; not opened")) << err;
    // Nothing exists under the cut name, in the capture directory or above.
    std::vector<std::string> made;
    for (const auto& e : fs::recursive_directory_iterator(root_ / "BBS" / "CAP"))
      if (!e.is_directory()) made.push_back(e.path().string());
    EXPECT_EQ(made, std::vector<std::string>{}) << cut;
    fs::remove_all(root_ / "BBS" / "CAP" / component);
  }
}

TEST_F(CaptureTest, FailuresAreRunTimeErrors) {
  EXPECT_EQ(HaltCode([] { CaptureAppend("x"); }), 103);  // never opened

  PutText(config_, kCfgCaptureDirectory, "C:\\BBS\\MISSING");
  LoadRecords();
  EXPECT_EQ(HaltCode([] { OpenCapture(); }), 3);

  PutText(config_, kCfgCaptureDirectory, "C:\\BBS\\CAP");
  LoadRecords();
  // A disk with no room left for the capture file.
  WriteFile(CapturePath(), std::string(8192, 'c'));
  test_support::FileSizeLimit full(4096);
  ASSERT_EQ(HaltCode([] { OpenCapture(); }), std::nullopt);
  EXPECT_EQ(HaltCode([] { CaptureAppend(std::string(128, 'z')); }), 101);
}

// A link at the capture file's name, to a file of someone else's or to
// nowhere, is an open that fails: access denied, the run-time error stop.
// The door appends nothing to the link's target, cuts nothing from it at a
// Ctrl-Z, and makes no file where a dangling link points.
TEST_F(CaptureTest, LinkAtTheNameIsRefusedAndItsTargetLeftAlone) {
  const fs::path theirs = root_ / "theirs.txt";
  const fs::path nowhere = root_ / "made-by-the-door.txt";
  struct Case {
    const char* name;
    fs::path target;
  };
  const Case cases[] = {{"ToAFileWithAMark", theirs}, {"Dangling", nowhere}, {"ToADirectory", root_ / "BBS"}};
  for (const Case& c : cases) {
    WriteFile(theirs, "keep\x1A this");
    fs::remove(CapturePath());
    fs::create_symlink(c.target, CapturePath());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(HaltCode([] { OpenCapture(); }), 5) << c.name;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(LineStartingWith(err, "capture file C:\\BBS\\CAP\\VRCAP7.CAP: "),
              "capture file C:\\BBS\\CAP\\VRCAP7.CAP: it is a symbolic link; not opened")
        << c.name << ": " << err;
    EXPECT_EQ(ReadFile(theirs), "keep\x1A this") << c.name;
    EXPECT_FALSE(fs::exists(nowhere)) << c.name;
    EXPECT_TRUE(fs::is_symlink(CapturePath())) << c.name;
  }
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
}  // namespace door_session_test
