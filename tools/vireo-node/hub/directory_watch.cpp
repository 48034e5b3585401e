#include "tools/vireo-node/hub/directory_watch.h"

#include <dirent.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/vireo-node/hub/console_socket.h"

namespace vnode::hub {
namespace {

constexpr uint32_t kEvents =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::vector<std::string> SocketsIn(const std::string& dir) {
  std::vector<std::string> found;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return found;
  while (struct dirent* e = ::readdir(d))
    if (ConsoleSocketNode(e->d_name) != 0) found.push_back(dir + "/" + e->d_name);
  ::closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

DirectoryWatch::DirectoryWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (!fd_.valid()) error_ = std::string("cannot watch directories (inotify): ") + std::strerror(errno);
}

std::string DirectoryWatch::Add(const std::string& dir) {
  if (!fd_.valid()) return error_;
  if (auto wrong = CheckConsoleDirectory(dir)) return *wrong;
  const int wd = ::inotify_add_watch(fd_.get(), dir.c_str(), kEvents);
  if (wd < 0) return "cannot watch " + dir + ": " + std::strerror(errno);
  if (!dirs_.count(wd)) order_.push_back(dir);
  dirs_[wd] = dir;
  return "";
}

void DirectoryWatch::Take(std::vector<Change>& changes, std::vector<std::string>& notes) {
  alignas(struct inotify_event) char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        for (const std::string& path : Present()) changes.push_back({path, true});
        continue;
      }
      auto dir = dirs_.find(e->wd);
      if (dir == dirs_.end()) continue;
      if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        notes.push_back(dir->second + " is gone; its doors are no longer found");
        if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(fd_.get(), e->wd);
        std::erase(order_, dir->second);
        dirs_.erase(dir);
        continue;
      }
      if (e->len == 0 || ConsoleSocketNode(e->name) == 0) continue;
      const bool appeared = e->mask & (IN_CREATE | IN_MOVED_TO);
      changes.push_back({dir->second + "/" + e->name, appeared});
    }
  }
}

std::vector<std::string> DirectoryWatch::Present() const {
  std::vector<std::string> all;
  for (const std::string& dir : order_) {
    std::vector<std::string> here = SocketsIn(dir);
    all.insert(all.end(), here.begin(), here.end());
  }
  return all;
}

}  // namespace vnode::hub
