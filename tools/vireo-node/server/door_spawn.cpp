/*
 * Turns a DoorStart and a caller's descriptor into a running process: what must differ for the
 * door is queued as file actions and attributes that the child applies to itself before exec, so
 * the server's own descriptors, directory and signal mask stay as they are.
 */
#include "tools/vireo-node/server/door_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/posix/fd.h"

namespace vnode::server {

pid_t SpawnDoor(const DoorStart& start, int line, std::string& error) {
  if (start.argv.empty()) {
    error = "no door program";
    return -1;
  }
  // dup2 onto itself would leave the descriptor to close at exec.
  pc::posix::Fd moved;
  if (line == 3) {
    // The copy lands at 10 or above, so the later dup2 to 3 is a real one, and the copy itself
    // closes at exec.
    moved.Reset(::fcntl(line, F_DUPFD_CLOEXEC, 10));
    if (!moved.valid()) {
      error = std::string("cannot hand the line over: ") + std::strerror(errno);
      return -1;
    }
    line = moved.get();
  }
  std::vector<char*> argv, envp;
  for (const std::string& a : start.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : start.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&files, line, 3);
  // The child changes directory before it execs, so a relative program path is looked up from cwd,
  // not from the server's directory.
  if (!start.cwd.empty()) posix_spawn_file_actions_addchdir_np(&files, start.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, every;
  sigemptyset(&none);
  sigfillset(&every);
  posix_spawnattr_setsigmask(&attr, &none);
  // exec resets caught signals by itself but leaves ignored ones ignored.
  posix_spawnattr_setsigdefault(&attr, &every);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const std::string& path = start.path.empty() ? start.argv[0] : start.path;
  const int e = ::posix_spawn(&pid, path.c_str(), &files, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  // posix_spawn returns its error number instead of setting errno.
  if (e != 0) {
    error = "cannot start the door " + start.argv[0] + ": " + std::strerror(e);
    return -1;
  }
  return pid;
}

}  // namespace vnode::server
