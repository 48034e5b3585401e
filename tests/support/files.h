// Whole host files for tests: what a file holds, byte for byte, and a file
// written with exactly the given bytes.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

// The file's bytes; empty when it cannot be read (there is none, or it is
// not readable), which a test that expects content sees as a mismatch.
inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file with data, making the directories above it when they
// are missing. False when it could not be written whole.
inline bool WriteFile(const std::filesystem::path& p, std::string_view data) {
  std::error_code ec;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace test_support
