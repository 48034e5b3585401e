// Checks of what must always hold inside a device or a ring (a FIFO's
// bounds, a ring position, the interrupt controller's in-service bits). A
// broken one means the state is already wrong, and going on would spread
// it silently: the program says which check broke, where, and aborts, so
// that a fuzz or soak run fails at the fault rather than far behind it.
//
// Unlike assert() they do not follow NDEBUG: the CMake option
// VIREO_INVARIANTS (on for every build type but Release and MinSizeRel)
// decides, so that the tests' RelWithDebInfo builds, the sanitizer builds
// and the fuzz targets check them. Each costs a compare and a branch that
// is never taken; keep them off paths that loop over data.
#pragma once

#include <cstdio>
#include <cstdlib>

// Linking platform_invariant sets it (platform/CMakeLists.txt); a source
// compiled without (a tool's guess at a file it has no command for) checks.
#ifndef VIREO_INVARIANTS
#define VIREO_INVARIANTS 1
#endif

namespace pc::invariant {

[[noreturn, gnu::cold, gnu::noinline]] inline void Broken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace pc::invariant

#if VIREO_INVARIANTS
// The file by its name alone: the programs carry no path of the tree they
// were built in (the file names of the checked code are unique).
#define VIREO_INVARIANT(condition) \
  ((condition) ? static_cast<void>(0) : ::pc::invariant::Broken(#condition, __FILE_NAME__, __LINE__))
#else
// Not evaluated, but still compiled: a check cannot rot in the builds that
// leave it out.
#define VIREO_INVARIANT(condition) static_cast<void>(sizeof(!(condition)))
#endif
