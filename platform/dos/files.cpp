// File variables on host descriptors. Sharing modes are not enforced: the
// host never locks, so a file stays readable while the BBS has it open.
#include "platform/dos/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/dos/host_errors.h"
#include "platform/dos/report.h"
#include "platform/posix/write_all.h"

namespace pc::dos {

int OpenErrorOf(int e) {
  switch (e) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    default: return kAccessDenied;
  }
}

namespace {

bool IsHostLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Opens a resolved host path; refuses directories the way DOS does.
int OpenHost(DosFile& f, const std::string& path, int flags, Links links) {
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  posix::Fd fd(::open(path.c_str(), flags | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    int e = errno;
    // With O_NOFOLLOW a link at the end of the name is ELOOP too, which
    // otherwise means a path that cannot be resolved.
    if (e == ELOOP && links == Links::kRefuse && IsHostLink(path)) return kAccessDenied;
    return OpenErrorOf(e);
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return kAccessDenied;
  f.fd = std::move(fd);
  f.hostPath = path;
  return 0;
}

int DoOpen(DosFile& f, std::string_view name, uint8_t mode, Links links) {
  if (f.IsOpen()) Close(f);
  f.dosName = std::string(name);
  int flags;
  switch (mode & 7) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: return kInvalidAccessCode;
  }
  HostPath p = Resolve(name);
  if (p.error != 0) return p.error;
  return OpenHost(f, p.path, flags, links);
}

int DoCreate(DosFile& f, std::string_view name, Links links) {
  if (f.IsOpen()) Close(f);
  f.dosName = std::string(name);
  HostPath p = Resolve(name);
  if (p.error == kPathNotFound) return p.error;
  if (p.path.empty()) return kFileNotFound;
  return OpenHost(f, p.path, O_RDWR | O_CREAT | O_TRUNC, links);
}

int DoReadExact(DosFile& f, void* buf, size_t n) {
  if (!f.IsOpen()) return kFileNotOpen;
  auto* p = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(f.fd.get(), p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return kReadPastEnd;
    got += static_cast<size_t>(r);
  }
  return 0;
}

int DoWrite(DosFile& f, const void* buf, size_t n) {
  if (!f.IsOpen()) return kFileNotOpen;
  const int e = posix::WriteAll(f.fd.get(), buf, n);
  if (e == EBADF) return kAccessDenied;  // opened for reading only
  return e == 0 ? 0 : kDiskWriteError;
}

int DoSeekTo(DosFile& f, uint64_t pos) {
  if (!f.IsOpen()) return kFileNotOpen;
  if (pos > static_cast<uint64_t>(LLONG_MAX) || lseek(f.fd.get(), static_cast<off_t>(pos), SEEK_SET) < 0)
    return kReadPastEnd;
  return 0;
}

int DoFileSize(DosFile& f, uint64_t& size) {
  size = 0;
  if (!f.IsOpen()) return kFileNotOpen;
  struct stat st;
  if (fstat(f.fd.get(), &st) != 0) return kReadPastEnd;
  size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int DoTruncate(DosFile& f, uint64_t size) {
  if (!f.IsOpen()) return kFileNotOpen;
  if (ftruncate(f.fd.get(), static_cast<off_t>(size)) != 0)
    return errno == EINVAL || errno == EBADF ? kAccessDenied : kDiskWriteError;
  if (lseek(f.fd.get(), static_cast<off_t>(size), SEEK_SET) < 0) return kDiskWriteError;
  return 0;
}

int DoSeekEnd(DosFile& f) {
  if (!f.IsOpen()) return kFileNotOpen;
  if (lseek(f.fd.get(), 0, SEEK_END) < 0) return kReadPastEnd;
  return 0;
}

int DoFlush(DosFile& f) {
  if (!f.IsOpen()) return kFileNotOpen;
  // Descriptors that cannot be synced (pipes, some devices) have nothing to flush.
  if (fsync(f.fd.get()) != 0 && errno != EINVAL && errno != EROFS) return kDiskWriteError;
  return 0;
}

int DoClose(DosFile& f) {
  if (!f.IsOpen()) return kFileNotOpen;
  const int e = f.fd.Close();
  if (e != 0 && e != EINTR) return kDiskWriteError;  // delayed write failure (NFS, full disk)
  return 0;
}

// Every failure is noted with the file's DOS name, for the run-time error
// report that names it.
int Noted(int code, std::string_view operation, const DosFile& f) {
  NoteFileFailure(code, operation, f.dosName);
  return code;
}

}  // namespace

int Open(DosFile& f, std::string_view name, uint8_t mode, Links links) {
  return Noted(DoOpen(f, name, mode, links), "open", f);
}
int Create(DosFile& f, std::string_view name, Links links) { return Noted(DoCreate(f, name, links), "create", f); }
int ReadExact(DosFile& f, void* buf, size_t n) { return Noted(DoReadExact(f, buf, n), "read", f); }
int Write(DosFile& f, const void* buf, size_t n) { return Noted(DoWrite(f, buf, n), "write", f); }
int SeekTo(DosFile& f, uint64_t pos) { return Noted(DoSeekTo(f, pos), "seek in", f); }
int FileSize(DosFile& f, uint64_t& size) { return Noted(DoFileSize(f, size), "size", f); }
int Truncate(DosFile& f, uint64_t size) { return Noted(DoTruncate(f, size), "truncate", f); }
int SeekEnd(DosFile& f) { return Noted(DoSeekEnd(f), "seek in", f); }
int Flush(DosFile& f) { return Noted(DoFlush(f), "flush", f); }
int Close(DosFile& f) { return Noted(DoClose(f), "close", f); }

}  // namespace pc::dos
