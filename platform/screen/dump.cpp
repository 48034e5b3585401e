// The screen dump: the local screen as text and attributes, for tests and
// for sysops who want to see how a headless run ended.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/screen/renderer.h"
#include "platform/screen/screen.h"

namespace pc::screen {

std::string DumpText() {
  static const char kHex[] = "0123456789ABCDEF";
  int rows = Rows();
  std::string out;
  for (int r = 1; r <= rows; ++r) {
    std::string line;
    for (int c = 1; c <= kColumns; ++c) AppendUtf8(line, Cp437ToUnicode(static_cast<uint8_t>(Cell(r, c) & 0xFF)));
    size_t end = line.find_last_not_of(' ');
    line.resize(end == std::string::npos ? 0 : end + 1);
    out += line;
    out += '\n';
  }
  out += '\n';
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      uint8_t a = static_cast<uint8_t>(Cell(r, c) >> 8);
      out += kHex[a >> 4];
      out += kHex[a & 15];
    }
    out += '\n';
  }
  return out;
}

std::string WriteDumpIfAsked() {
  const std::string& path = DumpPath();
  if (path.empty()) return {};
  std::string text = DumpText();
  // A host path, not a DOS name: it comes from the host's environment.
  std::string tmp = path + ".tmp";
  // A short write need not say why.
  const auto failure = [] { return errno != 0 ? errno : EIO; };
  errno = 0;
  FILE* f = std::fopen(tmp.c_str(), "wb");
  int why = f ? 0 : failure();
  if (f && std::fwrite(text.data(), 1, text.size(), f) != text.size()) why = failure();
  if (f && std::fclose(f) != 0 && why == 0) why = failure();
  if (why == 0 && std::rename(tmp.c_str(), path.c_str()) != 0) why = failure();
  if (why == 0) return {};
  std::remove(tmp.c_str());
  return "screen dump to " + path + ": " + std::strerror(why);
}

}  // namespace pc::screen
