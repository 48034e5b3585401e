// Error lines for the sysop's log, and the words they are made of.
#include "platform/dos/report.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/dos/files.h"
#include "platform/dos/host_errors.h"
#include "platform/screen/screen.h"

namespace pc::dos {
namespace {

// The one mutex m guards both the waiting lines and the last failure, since several threads report
// here.
struct Log {
  std::mutex m;
  std::vector<std::string> waiting;
  FileFailure failure;
};

Log& ErrorLog() {
  static Log l;
  return l;
}

// ErrorLine and FlushErrorLines call this with the log's mutex held, so lines from two threads
// cannot mix.
void Put(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

void ErrorLine(std::string_view line) {
  // Control bytes would be commands to a terminal that shows the log.
  std::string text;
  // Unsigned, so that bytes from 0x80 up pass unchanged instead of comparing as negative; an
  // escape byte, 27, becomes the four characters \x1B.
  for (unsigned char c : line) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      text += buf;
    } else {
      text += static_cast<char>(c);
    }
  }
  std::lock_guard<std::mutex> g(ErrorLog().m);
  // With stderr redirected to a file the line goes out at once, even while the screen holds the
  // terminal.
  if (screen::HasTerminal() && isatty(STDERR_FILENO)) {
    ErrorLog().waiting.push_back(std::move(text));
    return;
  }
  Put(text);
}

void FlushErrorLines() {
  std::lock_guard<std::mutex> g(ErrorLog().m);
  for (const std::string& line : ErrorLog().waiting) Put(line);
  ErrorLog().waiting.clear();
}

std::string DescribeHostPath(std::string_view name) {
  // Setting bit 0x20 folds case for the test and clearing it gives upper case, so "c:" looks up
  // VIREO_DRIVE_C.
  bool drive = name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z');
  if (drive) {
    std::string var = std::string("VIREO_DRIVE_") + static_cast<char>(name[0] & ~0x20);
    const char* root = std::getenv(var.c_str());
    if (!root || !*root)
      return "drive " + std::string(name.substr(0, 2)) + " has no host directory: " + var + " is not set";
  }
  HostPath p = Resolve(name);
  // Resolve's error is not checked: a missing component still yields the path up to it, but a
  // plain file used as a directory yields none.
  if (p.path.empty()) return "no host path";
  std::string path = p.path;
  if (path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  return "host path " + path;
}

std::string DosErrorText(int code) {
  switch (code) {
    case kFileNotFound: return "file not found";
    case kPathNotFound: return "path not found";
    case kTooManyOpenFiles: return "too many open files";
    case kAccessDenied: return "access denied";
    case kInvalidAccessCode: return "invalid file access code";
    case kReadPastEnd: return "read past the end";
    case kDiskWriteError: return "disk write error";
    case kFileNotOpen: return "file not open";
    default: return "error " + std::to_string(code);
  }
}

void NoteFileFailure(int code, std::string_view operation, std::string_view dosName, std::string_view why) {
  // A success leaves an earlier failure in place, so callers may pass any result.
  if (code == 0) return;
  std::lock_guard<std::mutex> g(ErrorLog().m);
  ErrorLog().failure = FileFailure{code, std::string(operation), std::string(dosName), std::string(why)};
}

FileFailure TakeFileFailure(int code) {
  std::lock_guard<std::mutex> g(ErrorLog().m);
  FileFailure f;
  if (ErrorLog().failure.code == code) f = ErrorLog().failure;
  // Cleared even when the codes differ: with 5 stored, asking for 2 returns code 0 and the 5 is
  // gone.
  ErrorLog().failure = FileFailure{};
  return f;
}

}  // namespace pc::dos
