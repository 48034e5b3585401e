// The directories and files every test keeps its data in: made under the
// TMPDIR the run is given, gone with everything in them at the end of the
// scope, a failure said with its reason; files read and written byte for
// byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Sets TMPDIR for the scope, then puts the old value back.
class TmpdirFor {
 public:
  explicit TmpdirFor(const char* value) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old, had_ = true;
    if (value) setenv("TMPDIR", value, 1);
    else unsetenv("TMPDIR");
  }
  ~TmpdirFor() {
    if (had_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(TempDir, IsMadeUnderTmpdirAndRemovedWithItsFilesAtTheEnd) {
  const TempDir base("vireo-base");
  const TmpdirFor tmpdir(base.path().c_str());
  std::string made;
  {
    const TempDir dir("vireo-case");
    made = dir.path();
    EXPECT_EQ(fs::path(made).parent_path(), fs::path(base.path()));
    EXPECT_EQ(fs::path(made).filename().string().rfind("vireo-case-", 0), 0u) << made;
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(WriteFile(dir / "sub/file", "x"));
  }
  EXPECT_FALSE(fs::exists(made));
}

TEST(TempDir, TakesSlashTmpWhenTmpdirIsUnsetOrEmpty) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    const TmpdirFor tmpdir(value);
    EXPECT_EQ(TempRoot(), "/tmp");
    const TempDir dir;
    EXPECT_EQ(fs::path(dir.path()).parent_path(), fs::path("/tmp"));
  }
}

TEST(TempDir, SaysWhichDirectoryItCouldNotMakeAndWhy) {
  const TempDir base("vireo-base");
  const TmpdirFor tmpdir((base / "missing").c_str());
  try {
    MakeTempDir("vireo-case");
    FAIL() << "made a directory under a missing TMPDIR";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(base / "missing/vireo-case-XXXXXX"), std::string::npos) << what;
    EXPECT_NE(what.find("No such file or directory"), std::string::npos) << what;
  }
}

TEST(Files, ReadBackExactlyWhatWasWrittenAndFailWhereNothingCanBe) {
  const TempDir dir;
  const std::string bytes("a\0b\x1A\r\n\xFF", 7);
  ASSERT_TRUE(WriteFile(dir / "new/deeper/f.bin", bytes));
  EXPECT_EQ(ReadFile(dir / "new/deeper/f.bin"), bytes);
  ASSERT_TRUE(WriteFile(dir / "new/deeper/f.bin", "c"));
  EXPECT_EQ(ReadFile(dir / "new/deeper/f.bin"), "c") << "the file is replaced, not written over";
  EXPECT_EQ(ReadFile(dir / "none"), "");
  EXPECT_FALSE(WriteFile(dir / "new/deeper/f.bin/under-a-file", "x"));
}

}  // namespace
}  // namespace test_support
