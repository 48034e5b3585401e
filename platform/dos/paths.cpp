// DOS names to host paths.
//
// A DOS name is split at "\" and "/"; a leading "X:" picks the host directory
// of VIREO_DRIVE_X as the root. Each component is looked up exactly first and,
// failing that, by a case-blind scan of its directory, because the BBS writes
// names in upper case while the sysop's files are whatever case they were
// copied in. The last component may be missing (a file about to be created);
// it then keeps the spelling it was given.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/files.h"
#include "platform/dos/host_errors.h"

namespace pc::dos {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The entry of dir whose name equals want, ignoring case. Several candidates
// (possible on a case-sensitive host) resolve to the first in byte order, so
// the choice never depends on directory order.
bool FindIgnoringCase(const std::string& dir, std::string_view want, std::string& found) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  std::vector<std::string> hits;
  while (struct dirent* e = readdir(d)) {
    if (SameIgnoringCase(e->d_name, want)) hits.emplace_back(e->d_name);
  }
  closedir(d);
  if (hits.empty()) return false;
  found = *std::min_element(hits.begin(), hits.end());
  return true;
}

enum class Kind { kMissing, kDirectory, kOther };

Kind KindOf(const std::string& path) {
  struct stat st;
  if (stat(path.empty() ? "." : path.c_str(), &st) != 0) return Kind::kMissing;
  return S_ISDIR(st.st_mode) ? Kind::kDirectory : Kind::kOther;
}

}  // namespace

HostPath Resolve(std::string_view name) {
  HostPath r;
  std::string base;  // host directory the components hang from; "" = current
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    char letter = static_cast<char>(name[0] & ~0x20);
    std::string var = std::string("VIREO_DRIVE_") + letter;
    const char* root = std::getenv(var.c_str());
    if (!root || !*root) {
      r.error = kPathNotFound;
      return r;
    }
    base = root;
    name.remove_prefix(2);
  } else if (!name.empty() && IsSeparator(name[0])) {
    base = "/";
  }

  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && IsSeparator(name[i])) ++i;
    size_t j = i;
    while (j < name.size() && !IsSeparator(name[j])) ++j;
    if (j > i) parts.push_back(name.substr(i, j - i));
    i = j;
  }
  bool endsInSeparator = !name.empty() && IsSeparator(name.back());

  if (parts.empty()) {
    r.path = base.empty() ? "." : base;
    r.error = endsInSeparator || !base.empty() ? 0 : kFileNotFound;
    return r;
  }

  std::string path = base;
  for (size_t k = 0; k < parts.size(); ++k) {
    bool last = k + 1 == parts.size() && !endsInSeparator;
    std::string_view part = parts[k];
    if (KindOf(path) != Kind::kDirectory) {
      r.error = kPathNotFound;
      return r;
    }
    std::string exact = Join(path, part);
    Kind kind = HasWildcard(part) ? Kind::kMissing : KindOf(exact);
    if (kind == Kind::kMissing && !HasWildcard(part)) {
      std::string found;
      if (FindIgnoringCase(path, part, found)) {
        exact = Join(path, found);
        kind = KindOf(exact);
      }
    }
    if (kind == Kind::kMissing) {
      r.path = Join(path, part);
      if (!last) {
        r.error = kPathNotFound;
        return r;
      }
      r.error = kFileNotFound;
      return r;
    }
    path = std::move(exact);
  }
  if (endsInSeparator && KindOf(path) != Kind::kDirectory) {
    r.error = kPathNotFound;
    return r;
  }
  r.path = path;
  return r;
}

bool IsExistingFile(std::string_view name) {
  if (HasWildcard(name)) return false;
  HostPath p = Resolve(name);
  if (p.error != 0) return false;
  struct stat st;
  return stat(p.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsLink(std::string_view name) {
  HostPath p = Resolve(name);
  if (p.path.empty() || p.error == kPathNotFound) return false;
  struct stat st;
  return lstat(p.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace pc::dos
