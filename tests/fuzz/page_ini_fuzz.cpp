// page.ini of any content, read the way the pager reads it at start-up,
// and compared field by field with the line rules worked out on the raw
// bytes: CR ends a line and swallows one LF after it, the first Ctrl-Z ends
// the file, a line keeps its first 255 characters, and lines past the end
// are empty.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pager/config.h"
#include "tests/fuzz/fuzz_door.h"

namespace {

std::vector<std::string> ExpectedFields(std::string file) {
  const size_t eof = file.find('\x1a');
  if (eof != std::string::npos) file.resize(eof);
  std::vector<std::string> fields;
  size_t pos = 0;
  while (fields.size() < 18) {
    const size_t cr = std::min(file.find('\r', pos), file.size());
    fields.push_back(file.substr(pos, std::min<size_t>(cr - pos, 255)));
    pos = cr;
    if (pos < file.size()) ++pos;
    if (pos < file.size() && file[pos] == '\n' && file[pos - 1] == '\r') ++pos;
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PowerOnOnce();
  const std::string file(reinterpret_cast<const char*>(data), size);
  fuzz::WriteHostFile(fuzz::BbsRoot() + "/page.ini", file);

  // The pager reads page.ini from the current directory; the fuzzer's own
  // paths are relative to the one it was started in.
  static const int kStarted = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FUZZ_CHECK(kStarted >= 0 && chdir(fuzz::BbsRoot().c_str()) == 0);
  std::optional<int> end = fuzz::Run([] { readPagerConfig(); });
  FUZZ_CHECK(fchdir(kStarted) == 0);
  FUZZ_CHECK(!end.has_value());

  const Text* read[18] = {
      &pagerConfig.pagePassword, &pagerConfig.pageSeconds, &pagerConfig.operatorCount,
  };
  for (int k = 0; k < 5; ++k) {
    read[3 + 3 * k] = &pagerConfig.operators[k].handle;
    read[4 + 3 * k] = &pagerConfig.operators[k].description;
    read[5 + 3 * k] = &pagerConfig.operators[k].tuneFile;
  }
  const std::vector<std::string> expected = ExpectedFields(file);
  for (int i = 0; i < 18; ++i) FUZZ_CHECK(read[i]->view() == expected[static_cast<size_t>(i)]);
  return 0;
}
