// hscmake: writes an HSC-Tracker module from a melody text (see melody.h).
//   hscmake MELODY.txt MODULE.hsc           compile
//   hscmake --check MELODY.txt MODULE.hsc   is MODULE.hsc what MELODY.txt makes?
//   hscmake --patches                       list the built-in patches
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "music/hsc_module.h"
#include "platform/posix/fd.h"
#include "platform/posix/write_all.h"
#include "tools/hscmake/melody.h"
#include "tools/hscmake/patches.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: hscmake MELODY.txt MODULE.hsc\n"
               "       hscmake --check MELODY.txt MODULE.hsc\n"
               "       hscmake --patches\n");
  return 2;
}

// An empty file is a success with empty data; binary mode keeps the bytes as they are, which the
// comparison in main needs.
bool ReadFile(const std::string& path, std::string* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The module appears whole or not at all: written beside, then renamed.
std::string WriteFileWhole(const std::string& path, const std::vector<uint8_t>& data) {
  // The temporary sits in the target's own directory, so the rename stays on one filesystem and
  // replaces the old module in one step.
  std::string tmp = path + ".tmp";
  pc::posix::Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return "cannot create " + tmp + ": " + std::strerror(errno);
  int why = pc::posix::WriteAll(fd.get(), data.data(), data.size());
  // Synced before the rename, so that after a crash the final name does not stand for data that
  // never reached the disk.
  if (why == 0 && ::fsync(fd.get()) != 0) why = errno;
  // The file is closed even after a failed write, but the close error counts only when nothing
  // failed earlier: the first cause is the one reported.
  if (const int closed = fd.Close(); why == 0) why = closed;
  if (why == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) why = errno;
  if (why != 0) {
    ::unlink(tmp.c_str());
    return "cannot write " + path + ": " + std::strerror(why);
  }
  return "";
}

bool Compile(const std::string& melodyPath, std::vector<uint8_t>* image) {
  std::string text;
  if (!ReadFile(melodyPath, &text)) {
    std::fprintf(stderr, "hscmake: cannot read %s: %s\n", melodyPath.c_str(), std::strerror(errno));
    return false;
  }
  hsc::Module module;
  if (std::string e = hscmake::CompileMelody(text, &module); !e.empty()) {
    std::fprintf(stderr, "%s: %s\n", melodyPath.c_str(), e.c_str());
    return false;
  }
  *image = hsc::Serialize(module);
  // The finished bytes are checked before they leave here, so neither a write nor a --check goes
  // on with an image that fails.
  if (std::string e = hsc::Check(image->data(), image->size()); !e.empty()) {
    std::fprintf(stderr, "hscmake: internal error, the module made from %s fails its check: %s\n", melodyPath.c_str(),
                 e.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--patches") {
    for (const hscmake::Patch& p : hscmake::Patches()) std::printf("%-8s %s\n", p.name, p.sound);
    return 0;
  }
  bool check = !args.empty() && args[0] == "--check";
  // With the flag gone, both modes find the melody in args[0] and the module in args[1].
  if (check) args.erase(args.begin());
  // Exit status 2 means a wrong command line; 1 means a failed compile or write, or a module that
  // differs.
  if (args.size() != 2) return Usage();

  std::vector<uint8_t> image;
  if (!Compile(args[0], &image)) return 1;
  if (check) {
    std::string existing;
    // A module that cannot be read counts as a mismatch, and so does a single differing byte.
    if (!ReadFile(args[1], &existing) || existing != std::string(image.begin(), image.end())) {
      std::fprintf(stderr, "%s is not what %s makes; run: hscmake %s %s\n", args[1].c_str(), args[0].c_str(),
                   args[0].c_str(), args[1].c_str());
      return 1;
    }
    return 0;
  }
  if (std::string e = WriteFileWhole(args[1], image); !e.empty()) {
    std::fprintf(stderr, "hscmake: %s\n", e.c_str());
    return 1;
  }
  return 0;
}
