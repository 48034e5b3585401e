// The access token's file: made private and whole, kept, and refused when
// others could read it or it holds no token.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"
#include "tools/vireo-node/hub/web/token_file.h"

namespace vnode::hub::web {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory, removed afterwards with whatever the test left in it.
class TokenFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::MakeTempDir("vireo-token"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(TokenFileTest, MadeOnceInAPrivateDirectoryThenKept) {
  // None of these three levels exists yet, so the call has to make the parents as well as the
  // state directory.
  const fs::path state = dir_ / "a" / "b" / "vireo";
  std::string error;
  auto first = LoadOrCreateToken(state.string(), error);
  ASSERT_TRUE(first) << error;
  EXPECT_TRUE(first->created);
  EXPECT_EQ(first->value.size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat((state / "web-token").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto again = LoadOrCreateToken(state.string(), error);
  ASSERT_TRUE(again) << error;
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->value, first->value);
  // A temporary file left beside the token would turn up here as a second name.
  for (const auto& e : fs::directory_iterator(state)) EXPECT_EQ(e.path().filename(), "web-token") << "no leftovers";
}

TEST_F(TokenFileTest, ATokenFileOthersCouldReadOrWithoutATokenIsRefused) {
  struct Case {
    const char* content;
    mode_t mode;
    const char* why;
  };
  // Each why is a piece of text the error must contain. The first two hold a good token and fail
  // on their mode alone. The last two have a private mode and fail on content: one has 16 digits,
  // the other has 32 characters but ends in g, which is no hex digit.
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef\n", 0644, "mode 0644"},
      {"0123456789abcdef0123456789abcdef\n", 0640, "mode 0640"},
      {"", 0600, "holds no access token"},
      {"0123456789abcdef\n", 0600, "holds no access token"},
      {"0123456789abcdef0123456789abcdeg\n", 0600, "holds no access token"},
  };
  for (const Case& c : cases) {
    const fs::path file = dir_ / "web-token";
    fs::remove(file);
    // The unnamed stream closes at the end of this statement, so the content is written before the
    // token is loaded. The chmod after it sets the exact mode, which the umask could have narrowed
    // at creation.
    std::ofstream(file) << c.content;
    ::chmod(file.c_str(), c.mode);
    std::string error;
    EXPECT_FALSE(LoadOrCreateToken(dir_.string(), error)) << c.content;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  }
  // A good one of the sysop's own is taken as it is.
  std::ofstream(dir_ / "web-token") << "0123456789ABCDEF0123456789abcdef\n";
  ::chmod((dir_ / "web-token").c_str(), 0600);
  std::string error;
  auto t = LoadOrCreateToken(dir_.string(), error);
  ASSERT_TRUE(t) << error;
  // Upper and lower case come back as written, and the newline is gone.
  EXPECT_EQ(t->value, "0123456789ABCDEF0123456789abcdef");
}

TEST_F(TokenFileTest, ALinkInItsPlaceIsNotFollowed) {
  std::ofstream(dir_ / "elsewhere") << "0123456789abcdef0123456789abcdef\n";
  ::chmod((dir_ / "elsewhere").c_str(), 0600);
  // The target has a good token and mode 0600, so it would pass by itself; being reached through a
  // link is what gets it refused.
  fs::create_symlink(dir_ / "elsewhere", dir_ / "web-token");
  std::string error;
  EXPECT_FALSE(LoadOrCreateToken(dir_.string(), error));
  EXPECT_NE(error.find("web-token"), std::string::npos) << error;
}

TEST_F(TokenFileTest, AStateDirectoryThatIsAFileIsSaidSo) {
  std::ofstream(dir_ / "file") << "x";
  std::string error;
  // The path exists but names a plain file, so no token can be kept under it.
  EXPECT_FALSE(LoadOrCreateToken((dir_ / "file").string(), error));
  EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace vnode::hub::web
