/*
 * Reads a one-line secret from a file and hands it back only when the file's owner, mode, size and
 * content all pass. The checks run on the descriptor that is then read, so a file put in the
 * path's place meanwhile is not what gets read. Each refusal returns nothing and sets why.
 */
#include "tools/vireo-node/hub/notify/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/fd.h"

namespace vnode::hub {

namespace {

// Counts the line end too: 4096 characters and a newline are 4097 bytes and are refused.
constexpr size_t kMaxSecret = 4096;

std::string Octal(mode_t mode) {
  char out[8];
  std::snprintf(out, sizeof out, "%04o", static_cast<unsigned>(mode & 07777));
  return out;
}

}  // namespace

std::optional<std::string> ReadSecretFile(const std::string& path, SecretKind kind, std::string& why) {
  pc::posix::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    why = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = path + " is not a regular file";
    return std::nullopt;
  }
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    why = path + " belongs to uid " + std::to_string(st.st_uid) + ", neither you nor root";
    return std::nullopt;
  }
  // One bit for group or others is enough to refuse: 0640 fails on its 0040, while 0600 and 0400
  // pass.
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    why = path + " may be read or written by others (mode " + Octal(st.st_mode) + "); chmod 600 it";
    return std::nullopt;
  }
  if (static_cast<size_t>(st.st_size) > kMaxSecret) {
    why = path + " is larger than " + std::to_string(kMaxSecret) + " bytes";
    return std::nullopt;
  }
  std::string secret;
  char buf[kMaxSecret + 1];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "cannot read " + path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    secret.append(buf, static_cast<size_t>(n));
    // Counted again here because the file can grow after fstat.
    if (secret.size() > kMaxSecret) {
      why = path + " is larger than " + std::to_string(kMaxSecret) + " bytes";
      return std::nullopt;
    }
  }
  // One line end goes, '\n' before '\r', so "abc\r\n" gives "abc"; "abc\n\n" keeps a '\n' that the
  // loop below refuses.
  if (!secret.empty() && secret.back() == '\n') secret.pop_back();
  if (!secret.empty() && secret.back() == '\r') secret.pop_back();
  if (secret.empty()) {
    why = path + " is empty";
    return std::nullopt;
  }
  for (unsigned char c : secret) {
    // Bytes from 0x80 up pass in a password, so it may be UTF-8.
    const bool bad = kind == SecretKind::kToken ? (c <= 0x20 || c >= 0x7F) : (c < 0x20 || c == 0x7F);
    if (bad) {
      why = path + (kind == SecretKind::kToken ? " holds more than one line, or a character a token does not have"
                                               : " holds more than one line, or a control character");
      return std::nullopt;
    }
  }
  return secret;
}

}  // namespace vnode::hub
