// Text files read line by line. The file is taken in whole at open and cut
// at the first Ctrl-Z; lines are then handed out from memory. What is taken
// is bounded: a text file of the system is a configuration file a sysop
// wrote, and whatever a name leads to (a link to a device, a FIFO, a file
// of gigabytes) must neither block the program nor fill its memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/files.h"
#include "platform/dos/host_errors.h"
#include "platform/dos/report.h"

namespace pc::dos {
namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kCtrlZ = 26;

// What a name leads to when it is not a regular file.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

std::string NotARegularFile(mode_t mode) { return std::string(KindOf(mode)) + ", not a regular file"; }

std::string TooLarge(uint64_t size) {
  return std::to_string(size) + " bytes, more than the " + std::to_string(kTextFileLimit) + " a text file may hold";
}

int Refused(TextReader& t, int code, std::string_view operation, std::string_view why) {
  t.file.fd.Reset();
  t.data.clear();
  NoteFileFailure(code, operation, t.file.dosName, why);
  return code;
}

}  // namespace

int OpenText(TextReader& t, std::string_view name) {
  if (t.file.IsOpen()) Close(t.file);
  t.file.dosName = std::string(name);
  t.data.clear();
  t.pos = 0;
  HostPath p = Resolve(name);
  if (p.error != 0) return Refused(t, p.error, "open", {});
  // What the name leads to is looked at before it is opened: opening a
  // device can act (a serial line raises its modem lines, a tape rewinds),
  // and opening a FIFO waits for a writer.
  struct stat st;
  if (::stat(p.path.c_str(), &st) != 0) return Refused(t, OpenErrorOf(errno), "open", {});
  if (!S_ISREG(st.st_mode)) return Refused(t, kAccessDenied, "open", NotARegularFile(st.st_mode));
  // Without waiting, should a FIFO have taken the file's place since.
  posix::Fd fd(::open(p.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return Refused(t, OpenErrorOf(errno), "open", {});
  t.file.fd = std::move(fd);
  t.file.hostPath = p.path;
  if (::fstat(t.file.fd.get(), &st) != 0) return Refused(t, kAccessDenied, "open", std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Refused(t, kAccessDenied, "open", NotARegularFile(st.st_mode));
  if (static_cast<uint64_t>(st.st_size) > kTextFileLimit)
    return Refused(t, kAccessDenied, "open", TooLarge(static_cast<uint64_t>(st.st_size)));
  // A file that grew since the fstat is found out by the byte past the
  // limit.
  char buf[4096];
  for (;;) {
    ssize_t r = ::read(t.file.fd.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Refused(t, kReadPastEnd, "read", std::strerror(errno));
    if (r == 0) break;
    if (t.data.size() + static_cast<size_t>(r) > kTextFileLimit)
      return Refused(t, kAccessDenied, "read",
                     "it grew past the " + std::to_string(kTextFileLimit) + " bytes a text file may hold");
    t.data.append(buf, static_cast<size_t>(r));
  }
  size_t eof = t.data.find(kCtrlZ);
  if (eof != std::string::npos) t.data.resize(eof);
  return 0;
}

int ReadLine(TextReader& t, Text& line) {
  line.clear();
  if (!t.file.IsOpen()) return kFileNotOpen;
  // Characters past the text's capacity are consumed but not kept.
  while (t.pos < t.data.size() && t.data[t.pos] != kCr) line.push_back(static_cast<unsigned char>(t.data[t.pos++]));
  if (t.pos < t.data.size()) {
    ++t.pos;  // the CR
    if (t.pos < t.data.size() && t.data[t.pos] == kLf) ++t.pos;
  }
  return 0;
}

int CloseText(TextReader& t) {
  t.data.clear();
  t.pos = 0;
  return Close(t.file);
}

}  // namespace pc::dos
