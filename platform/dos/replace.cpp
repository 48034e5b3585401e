// Whole-file replacement that never leaves a half-written file: a temporary
// file in the same directory (so the rename stays on one file system) takes
// the data, is synced, and is renamed over the old name; then the directory
// is synced so the rename itself survives a crash.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/dos/files.h"
#include "platform/dos/host_errors.h"
#include "platform/dos/report.h"
#include "platform/posix/fd.h"
#include "platform/posix/write_all.h"

namespace pc::dos {
namespace {

ReplaceCalls gCalls = {::fsync, ::rename};

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A program killed between making its temporary file and the rename leaves
// the temporary behind. The next replacement of the same file clears them;
// only one program at a time rewrites a given file (one door per node).
void RemoveLeftovers(const std::string& dir, const std::string& prefix, const std::string& keep) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 && name != keep)
      unlinkat(dirfd(d), name.c_str(), 0);
  }
  closedir(d);
}

int Replace(std::string_view name, const void* data, size_t n) {
  HostPath p = Resolve(name);
  if (p.error == kPathNotFound) return p.error;
  if (p.path.empty()) return kFileNotFound;

  // Replace what a symbolic link points at, not the link.
  std::string target = p.path;
  struct stat old;
  bool existed = stat(target.c_str(), &old) == 0;
  if (existed) {
    if (S_ISDIR(old.st_mode)) return kAccessDenied;
    if (char* real = realpath(target.c_str(), nullptr)) {
      target = real;
      free(real);
    }
  }

  std::string dir = DirectoryOf(target);
  std::string tmp = dir + "/." + BaseOf(target) + ".vireo-XXXXXX";
  posix::Fd fd(mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd.valid()) return OpenErrorOf(errno);

  int result = 0;
  if (posix::WriteAll(fd.get(), data, n) != 0) result = kDiskWriteError;
  if (result == 0) {
    // mkstemp makes the file private; the new file gets the old one's
    // permissions, or those a plain create would have given.
    mode_t mode;
    if (existed) {
      mode = old.st_mode & 07777;
    } else {
      mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    if (fchmod(fd.get(), mode) != 0) result = kAccessDenied;
  }
  if (result == 0 && gCalls.sync(fd.get()) != 0) result = kDiskWriteError;
  if (fd.Close() != 0 && result == 0) result = kDiskWriteError;
  if (result == 0 && gCalls.rename(tmp.c_str(), target.c_str()) != 0) result = OpenErrorOf(errno);
  if (result != 0) {
    unlink(tmp.c_str());
    return result;
  }
  RemoveLeftovers(dir, std::string(".").append(BaseOf(target)).append(".vireo-"), "");
  // The data is in place already; a failing directory sync only weakens
  // durability.
  if (posix::Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d.valid()) gCalls.sync(d.get());
  return 0;
}

}  // namespace

ReplaceCalls SetReplaceCalls(const ReplaceCalls& calls) { return std::exchange(gCalls, calls); }

int ReplaceFile(std::string_view name, const void* data, size_t n) {
  int result = Replace(name, data, n);
  NoteFileFailure(result, "write", name);
  return result;
}

}  // namespace pc::dos
