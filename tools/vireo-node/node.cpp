/*
 * Maps a node directory to host paths and moves its two records between disk and memory. LoadNode
 * reads the configuration record first, because the door directory stored in it tells DoorInfoPath
 * where the second record lies. DOS paths from the records go through HostPathOnDrive, which keeps
 * them inside the node directory. The rest finds the program's own folders from its running path,
 * and makes and removes temporary directories. Failures come back as error text, a false result or
 * a status, and nothing is printed.
 */
#include "tools/vireo-node/node.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/posix/fd.h"
#include "platform/posix/write_all.h"
#include "tools/vireo-node/fields.h"

namespace vnode {

std::string ConfigPath(const Node& n) { return n.dir + "/CONFIG." + std::to_string(n.number); }

std::optional<std::string> HostPathOnDrive(const std::string& dir, char drive, const std::string& dosPath) {
  // Clearing bit 0x20 turns a lower-case letter into its capital, so "c:" matches drive 'C'; drive
  // itself must be given in upper case.
  if (dosPath.size() < 2 || (dosPath[0] & ~0x20) != drive || dosPath[1] != ':') return std::nullopt;
  std::string rest = dosPath.substr(2);
  for (char& c : rest)
    if (c == '\\') c = '/';
  while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  // A node directory never reaches outside itself.
  std::string check = "/" + rest + "/";
  // The slash added at each end lets one search find ".." at the start, middle or end:
  // "C:\DOORS\.." is checked as "/DOORS/../" and refused, while a name such as "A..B" passes.
  if (check.find("/../") != std::string::npos) return std::nullopt;
  return rest.empty() ? dir : dir + "/" + rest;
}

std::optional<std::string> DoorInfoPath(const Node& n, std::string* error) {
  const Field* f = FindField("door-dir");
  // The field is a length byte followed by its text, so n.config must already be filled to the
  // record's size.
  uint8_t len = n.config[f->offset];
  std::string doorDir(reinterpret_cast<const char*>(&n.config[f->offset + 1]), len);
  auto host = HostPathOnDrive(n.dir, n.drive, doorDir);
  if (!host) {
    if (error)
      *error = "the door directory \"" + doorDir + "\" is not a " + std::string(1, n.drive) +
               ":\\ path inside the node directory";
    return std::nullopt;
  }
  return *host + "/VRDOOR." + std::to_string(n.number);
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& out, std::string* error) {
  const pc::posix::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // A file that cannot be opened leaves out untouched; a read that fails midway leaves the bytes
  // read so far.
  out.clear();
  uint8_t buf[8192];
  for (;;) {
    ssize_t r = ::read(fd.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    if (r == 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return true;
}

bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& data, std::string* error, bool durable) {
  // The temporary file lies beside the target, so the rename stays within one file system and
  // replaces the old file in one step.
  std::string tmp = path + ".new";
  pc::posix::Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    if (error) *error = "cannot create " + tmp + ": " + std::strerror(errno);
    return false;
  }
  if (const int e = pc::posix::WriteAll(fd.get(), data.data(), data.size()); e != 0) {
    if (error) *error = "cannot write " + tmp + ": " + std::strerror(e);
    fd.Reset();
    ::unlink(tmp.c_str());
    return false;
  }
  // The first failure is the one reported: errno is saved before Close can change it, and Close
  // runs in either case. The rename happens only when all before it succeeded.
  int why = !durable || ::fsync(fd.get()) == 0 ? 0 : errno;
  if (const int closed = fd.Close(); why == 0) why = closed;
  if (why == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) why = errno;
  if (why != 0) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(why);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> FindNodeNumber(const std::string& dir, int& number) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return "cannot open the node directory " + dir + ": " + std::strerror(errno);
  std::vector<int> found;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 7 && strncasecmp(name.c_str(), "CONFIG.", 7) == 0) {
      std::string num = name.substr(7);
      // At most three digits keeps stoi within range, and names such as CONFIG.BAK are passed
      // over.
      if (!num.empty() && num.size() <= 3 && num.find_first_not_of("0123456789") == std::string::npos)
        found.push_back(std::stoi(num));
    }
  }
  ::closedir(d);
  if (found.empty()) return "no CONFIG.<node> file in " + dir + " (make one with: vireo-node init " + dir + ")";
  if (found.size() > 1) return "several nodes in " + dir + "; say which with --node N";
  number = found[0];
  return std::nullopt;
}

std::optional<std::string> LoadNode(const std::string& dir, int number, Node& n) {
  n.dir = dir;
  n.number = number;
  std::string err;
  if (!ReadFile(ConfigPath(n), n.config, &err)) return err;
  // Must come before DoorInfoPath, which reads the record at a field's offset. A longer file is
  // accepted.
  if (n.config.size() < static_cast<size_t>(kConfigSize))
    return ConfigPath(n) + " is " + std::to_string(n.config.size()) + " bytes, shorter than a configuration record";
  auto vr = DoorInfoPath(n, &err);
  if (!vr) return err;
  if (!ReadFile(*vr, n.doorInfo, &err)) return err;
  if (n.doorInfo.size() < static_cast<size_t>(kDoorInfoSize))
    return *vr + " is " + std::to_string(n.doorInfo.size()) + " bytes, shorter than a door information record";
  return std::nullopt;
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so one byte is kept free for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "vireo-node";
  buf[n] = '\0';
  return buf;
}

std::string ProgramDir() {
  std::string p = ProgramPath();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string DoorDir() { return ProgramDir() + "/" VIREO_DOORDIR_FROM_BIN; }

std::string SharedDir() { return ProgramDir() + "/" VIREO_DATADIR_FROM_BIN; }

std::string TempBase() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

std::optional<std::string> MakeTempDir(const std::string& stem, std::string& dir) {
  // mkdtemp replaces the X's in place, so it needs a string of its own; dir is set only on
  // success.
  std::string name = TempBase() + "/" + stem + "-XXXXXX";
  if (!::mkdtemp(name.data())) return std::string(std::strerror(errno));
  dir = name;
  return std::nullopt;
}

int RemoveTree(const std::string& dir) {
  // FTW_DEPTH visits a directory after its contents, since remove takes only an empty one, and
  // FTW_PHYS keeps the walk from following links. The first failed remove ends the walk and leaves
  // the rest.
  return ::nftw(
      dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

}  // namespace vnode
