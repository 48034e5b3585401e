// The command line as the program was started with it, and the environment.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace pc::dos {
namespace {

// Keeps a private copy of the start-up arguments, program name at index 0, which the lookups below
// read under one mutex; environment lookups go straight to the host and take no lock.
std::mutex gMutex;
std::vector<std::string> gArgs;

}  // namespace

void SetCommandLine(int argc, char** argv) {
  std::lock_guard<std::mutex> g(gMutex);
  gArgs.clear();
  for (int i = 0; i < argc; ++i) gArgs.emplace_back(argv[i] ? argv[i] : "");
}

int ParamCount() {
  std::lock_guard<std::mutex> g(gMutex);
  // The program name is not counted: three stored entries give 2, and an empty list gives 0 rather
  // than -1.
  return gArgs.empty() ? 0 : static_cast<int>(gArgs.size()) - 1;
}

Text ParamStr(int i) {
  std::lock_guard<std::mutex> g(gMutex);
  if (i < 0 || static_cast<size_t>(i) >= gArgs.size()) return Text();
  return Text(gArgs[static_cast<size_t>(i)]);
}

Text GetEnv(std::string_view name) { return Text(GetEnvWhole(name)); }

std::string GetEnvWhole(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

}  // namespace pc::dos
