// Private temporary directories for tests, benchmarks and the soak: made
// under $TMPDIR (/tmp when it is unset or empty), so that a run given a
// directory of its own (scripts/stress's second copy, a sysop's private
// TMPDIR) keeps its files there and two runs never share a path.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace test_support {

// The directory temporary files go under: $TMPDIR, or /tmp.
inline std::string TempRoot() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// A memory file system where there is one (/dev/shm), else TempRoot(): for
// the fuzz targets, whose door syncs each file it writes.
inline std::string MemoryTempRoot() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : TempRoot(); }

// Makes a new directory PREFIX-XXXXXX (mode 0700) under root, TempRoot()
// unless told, and gives its path; the caller removes it. Throws
// std::runtime_error saying which directory could not be made and why.
inline std::string MakeTempDir(std::string_view prefix, const std::string& root = TempRoot()) {
  const std::string pattern = root + "/" + std::string(prefix) + "-XXXXXX";
  std::string made = pattern;  // mkdtemp fills in the Xs, also when it fails
  if (!mkdtemp(made.data()))
    throw std::runtime_error("cannot make a temporary directory " + pattern + ": " + std::strerror(errno));
  return made;
}

// A directory made by MakeTempDir and removed, with everything in it, at
// the end of the scope.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vireo-test") : path_(MakeTempDir(prefix)) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  operator const std::string&() const { return path_; }

 private:
  std::string path_;
};

}  // namespace test_support
