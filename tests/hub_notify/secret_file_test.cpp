// Secrets from files: one line, only the owner may read them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_dir.h"
#include "tools/vireo-node/hub/notify/secret_file.h"

namespace {

using vnode::hub::ReadSecretFile;
using vnode::hub::SecretKind;

class SecretFile : public testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::MakeTempDir("vireo-secret"); }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // The stream is a temporary, closed and flushed at the end of its statement, so the content is
  // on file before the mode changes. Setting the mode last also lets a 0400 file be written first.
  std::string Write(const std::string& content, mode_t mode = 0600) {
    std::string path = dir_ + "/s" + std::to_string(++n_);
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::string dir_;
  int n_ = 0;
};

TEST_F(SecretFile, OneLineIsTheSecret) {
  std::string why;
  // No line end, LF and CRLF all give the same secret.
  for (const char* content : {"tk_abc123", "tk_abc123\n", "tk_abc123\r\n"}) {
    EXPECT_EQ(ReadSecretFile(Write(content), SecretKind::kToken, why), "tk_abc123") << why;
  }
  // Read access for the owner alone is enough. A password may hold a space and non-ASCII bytes; a
  // space in a token is refused below.
  EXPECT_EQ(ReadSecretFile(Write("pass word é\n", 0400), SecretKind::kPassword, why), "pass word é") << why;
}

TEST_F(SecretFile, WhatWillNotDoIsRefusedWithoutShowingIt) {
  struct Case {
    const char* what;
    std::string content;
    mode_t mode;
    SecretKind kind;
  } cases[] = {
      {"readable by the group", "tk_hidden1", 0640, SecretKind::kToken},
      {"readable by all", "tk_hidden2", 0644, SecretKind::kPassword},
      {"empty", "", 0600, SecretKind::kToken},
      {"a line end only", "\n", 0600, SecretKind::kToken},
      {"two lines", "tk_hidden3\nX-Other: 1\n", 0600, SecretKind::kToken},
      {"a space in a token", "tk hidden4", 0600, SecretKind::kToken},
      {"a control character", std::string("tk_hid\x01") + "den5", 0600, SecretKind::kPassword},
      {"too large", std::string(5000, 'a'), 0600, SecretKind::kToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_FALSE(ReadSecretFile(Write(c.content, c.mode), c.kind, why));
    EXPECT_FALSE(why.empty());
    // Where the content holds this word, a message that quoted the file would show it.
    EXPECT_EQ(why.find("hidden"), std::string::npos) << why;
  }
  std::string why;
  // For a missing path the reason carries the system's own error text.
  EXPECT_FALSE(ReadSecretFile(dir_ + "/none", SecretKind::kToken, why));
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
  // A directory exists and can be opened for reading, so the file type has to be checked as well.
  EXPECT_FALSE(ReadSecretFile(dir_, SecretKind::kToken, why));
  EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
}

}  // namespace
