/*
 * Checks how DOS names become host paths. A small tree with mixed-case names stands as drive C,
 * and drive Q is left unmapped. Resolve is compared by error number and host path, and
 * IsExistingFile by its yes or no, both over tables of names. One test changes the current
 * directory to try names without a drive.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/dos/files.h"
#include "tests/platform/test_support.h"

namespace {

using namespace test_support;

class DosPaths : public ::testing::Test {
 protected:
  // "exact" and "EXACT" are two files side by side, so the host's file system must tell case apart
  // for the exact-match rows to mean anything.
  void SetUp() override {
    WriteFile(dir_ / "BBS/Door/File.TXT", "x");
    WriteFile(dir_ / "BBS/Door/exact", "lower");
    WriteFile(dir_ / "BBS/Door/EXACT", "upper");
    fs::create_directories(dir_ / "BBS/Empty");
    drive_ = std::make_unique<ScopedEnv>("VIREO_DRIVE_C", dir_.path().c_str());
    noDrive_ = std::make_unique<ScopedEnv>("VIREO_DRIVE_Q", nullptr);
  }
  TempDir dir_;
  std::unique_ptr<ScopedEnv> drive_, noDrive_;
};

TEST_F(DosPaths, ResolvesDrivesSeparatorsAndCase) {
  struct Case {
    const char* dosName;
    int error;
    std::string hostPath;  // relative to the drive; empty: not checked
  };
  // Error 2 means that just the last component is missing, so the path is still usable to create
  // it. Error 3 means the way there fails: a missing directory, a file used as one (also by a
  // trailing separator), a wildcard or an unmapped drive.
  const Case cases[] = {
      {"C:\\BBS\\Door\\File.TXT", 0, "BBS/Door/File.TXT"},
      {"c:\\bbs\\door\\file.txt", 0, "BBS/Door/File.TXT"},
      {"C:/BBS/DOOR/FILE.TXT", 0, "BBS/Door/File.TXT"},
      {"C:\\bbs/DOOR\\\\file.TXT", 0, "BBS/Door/File.TXT"},
      {"C:BBS\\Door\\File.TXT", 0, "BBS/Door/File.TXT"},
      // An exact match wins over a case-blind one.
      {"C:\\BBS\\Door\\exact", 0, "BBS/Door/exact"},
      {"C:\\BBS\\Door\\EXACT", 0, "BBS/Door/EXACT"},
      // A file that is not there keeps its name as written, in the matched directory.
      {"C:\\bbs\\door\\New.Dat", 2, "BBS/Door/New.Dat"},
      {"C:\\BBS\\Nope\\File.TXT", 3, ""},
      {"C:\\BBS\\Door\\File.TXT\\x", 3, ""},
      {"C:\\BBS\\*\\File.TXT", 3, ""},
      {"Q:\\BBS\\Door\\File.TXT", 3, ""},
      {"C:\\BBS\\Empty\\", 0, "BBS/Empty"},
      {"C:\\BBS\\Door\\File.TXT\\", 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosName);
    pc::dos::HostPath p = pc::dos::Resolve(c.dosName);
    EXPECT_EQ(p.error, c.error);
    if (!c.hostPath.empty()) {
      EXPECT_EQ(p.path, dir_ / c.hostPath);
    }
  }
}

TEST_F(DosPaths, RelativeNamesHangFromTheHostCurrentDirectory) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir((dir_ / "BBS").c_str()), 0);
  pc::dos::HostPath p = pc::dos::Resolve("door\\file.txt");
  bool existing = pc::dos::IsExistingFile("DOOR/FILE.TXT");
  bool fromRoot = pc::dos::IsExistingFile("\\door\\file.txt");
  // The current directory belongs to the whole process, so it is restored before the results are
  // checked.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(p.error, 0);
  EXPECT_EQ(p.path, "Door/File.TXT");
  EXPECT_TRUE(existing);
  EXPECT_FALSE(fromRoot);  // a leading separator is the root, not the current directory
}

TEST_F(DosPaths, ExistingFileMeansARegularFileOnly) {
  struct Case {
    const char* name;
    bool exists;
  };
  const Case cases[] = {
      {"C:\\BBS\\DOOR\\FILE.TXT", true},
      {"C:\\BBS\\DOOR", false},
      {"C:\\BBS\\Empty\\", false},
      {"C:\\BBS\\DOOR\\FILE.*", false},
      {"C:\\BBS\\DOOR\\F?LE.TXT", false},
      {"C:\\BBS\\DOOR\\NONE", false},
      {"Q:\\FILE.TXT", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pc::dos::IsExistingFile(c.name), c.exists);
  }
  // The wildcard rows above could fail merely because no such file exists. Here the name matches a
  // real file letter for letter and must still be refused.
  WriteFile(dir_ / "BBS/F*LE.TXT", "a file whose host name holds a wildcard character");
  EXPECT_FALSE(pc::dos::IsExistingFile("C:\\BBS\\F*LE.TXT"));
}

}  // namespace
