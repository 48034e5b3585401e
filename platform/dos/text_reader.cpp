// Text files read line by line. The file is taken in whole at open (a
// configuration file is small) and cut at the first Ctrl-Z; lines are then
// handed out from memory.
#include <unistd.h>

#include <cerrno>

#include "platform/dos/files.h"
#include "platform/dos/host_errors.h"
#include "platform/dos/report.h"

namespace pc::dos {
namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kCtrlZ = 26;

}  // namespace

int OpenText(TextReader& t, std::string_view name) {
  t.data.clear();
  t.pos = 0;
  int e = Open(t.file, name, kOpenRead);
  if (e != 0) return e;
  char buf[4096];
  for (;;) {
    ssize_t r = ::read(t.file.fd.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      Close(t.file);
      t.data.clear();
      NoteFileFailure(kReadPastEnd, "read", name);
      return kReadPastEnd;
    }
    if (r == 0) break;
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
