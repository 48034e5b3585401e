/*
 * Keeps one secret token in a file that only its owner can read, making it on the first start and
 * checking it on each later one. LoadOrCreateToken first makes the directory, then reads the file
 * if it is there; if not, it writes a new token under a temporary name and links it into place.
 * When another process links its file first, the function starts over and takes that token through
 * the same checks.
 */
#include "tools/vireo-node/hub/web/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/fd.h"
#include "tools/vireo-node/hub/web/secrets.h"

namespace vnode::hub::web {
namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kMinHexDigits = 32;  // 128 bits
constexpr size_t kMaxFileBytes = 256;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// An empty text passes, so the caller has to check the length itself.
bool IsHex(const std::string& s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The token in an open file, checked.
std::optional<std::string> ReadToken(int fd, const std::string& path, std::string& error) {
  // Examined through the open descriptor and not by name, so the file that is checked is the one
  // that is read, even if the name is changed in between.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = Errno("cannot examine " + path);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + " is not a regular file";
    return std::nullopt;
  }
  if (st.st_uid != ::geteuid()) {
    error = path + " belongs to another user";
    return std::nullopt;
  }
  // The mask covers every right of group and others: 0640 leaves 040 and is refused, 0600 leaves
  // 0.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    error = path + " may be read by others (mode " + mode +
            "): make it mode 0600 (chmod 600), or remove it for a new token";
    return std::nullopt;
  }
  std::string text(kMaxFileBytes, '\0');
  ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  if (n < 0) {
    error = Errno("cannot read " + path);
    return std::nullopt;
  }
  text.resize(static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // A read that fills all 256 bytes with digits is refused, since the file may go on beyond them.
  // A file of 64 digits and a newline comes out as 64 and passes.
  if (text.size() < kMinHexDigits || text.size() >= kMaxFileBytes || !IsHex(text)) {
    error = path + " holds no access token (at least 32 hexadecimal digits): remove it for a new one";
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::string MakePrivateDirs(const std::string& dir) {
  if (dir.empty()) return "no state directory";
  // Makes each leading part in turn: for /a/b/c that is /a, /a/b and /a/b/c. The search starts at
  // 1 so that the leading slash does not give an empty name. A part that exists already is fine;
  // whether the last is a directory is checked below.
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Errno("cannot make " + part);
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Errno("cannot examine " + dir);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  return "";
}

std::optional<AccessToken> LoadOrCreateToken(const std::string& stateDir, std::string& error) {
  if (std::string why = MakePrivateDirs(stateDir); !why.empty()) {
    error = why;
    return std::nullopt;
  }
  const std::string path = stateDir + "/web-token";
  // A symbolic link under this name is not followed: the open fails with an error other than
  // ENOENT, and no token is made.
  pc::posix::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) {
    auto token = ReadToken(fd.get(), path, error);
    if (!token) return std::nullopt;
    return AccessToken{*token, false};
  }
  if (errno != ENOENT) {
    error = Errno("cannot open " + path);
    return std::nullopt;
  }

  // Written whole under a temporary name and linked into place, so that the
  // token file is never seen half-written, and a hub starting at the same
  // moment keeps the one that was there first.
  std::string value = RandomHex(kTokenBytes, error);
  if (value.empty()) return std::nullopt;
  std::string temp = stateDir + "/.web-token-XXXXXX";
  pc::posix::Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out.valid()) {
    error = Errno("cannot create a file in " + stateDir);
    return std::nullopt;
  }
  const std::string line = value + "\n";
  // The steps run in this order and stop at the first failure. The data is synced before the file
  // gets its real name, so the name does not reach the disk ahead of its contents.
  bool written = ::fchmod(out.get(), 0600) == 0 &&
                 ::write(out.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                 ::fsync(out.get()) == 0;
  if (!written) {
    error = Errno("cannot write " + path);
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  // link fails when the name exists, where rename would replace it. errno is saved because the
  // unlink that follows may change it.
  int linked = ::link(temp.c_str(), path.c_str());
  int linkErrno = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    if (linkErrno == EEXIST) return LoadOrCreateToken(stateDir, error);
    errno = linkErrno;
    error = Errno("cannot write " + path);
    return std::nullopt;
  }
  // Syncs the directory so that the new name outlasts a crash. The token is in place already, so a
  // failure here is passed over.
  pc::posix::Fd dirFd(::open(stateDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.valid()) ::fsync(dirFd.get());
  return AccessToken{value, true};
}

}  // namespace vnode::hub::web
