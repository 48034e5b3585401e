// Making a node directory: the records from the settings, checked whole
// before anything is written, then written file by file.
#include "tools/vireo-node/make_node.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/vireo-node/fields.h"

namespace vnode {
namespace {

// The node number; the record fields come as init takes them.
constexpr Option kNodeSettingOptions[] = {kNodeNumberOption};

// Makes each missing directory along the path, parents first. At every slash, and once more at the
// end, cur holds the prefix read so far: "/a/b" makes "/a" and then "/a/b". The empty prefix
// before a leading slash is skipped.
bool MakeDirs(const std::string& path, std::string* error) {
  std::string cur;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      // A name that exists already is no error, so a node can be made again over its old
      // directories.
      if (!cur.empty() && ::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
        if (error) *error = "cannot make directory " + cur + ": " + std::strerror(errno);
        return false;
      }
    }
    if (i < path.size()) cur += path[i];
  }
  return true;
}

// The sample page.ini: CR LF line ends, three operators, one tune each, and
// every handle and description within its field in the box of each program.
std::string SamplePageIni() {
  // clang-format off
  const char* lines[18] = {
      "vireo", "30", "3",
      "Sysop", "@X07The one who runs this place", "C:\\TUNES\\TUNE1.HSC",
      "Co-Sysop", "@X07Files, uploads and messages", "C:\\TUNES\\TUNE2.HSC",
      "Tech", "@X0BModems, doors, other trouble@X07", "C:\\TUNES\\TUNE3.HSC",
      "", "", "", "", "", ""};
  // clang-format on
  std::string s;
  // The six empty lines are the fields of a fourth and fifth operator, which brings the file to 3
  // + 5 * 3 = 18 lines, the number CheckPageIni reads.
  for (const char* l : lines) s += std::string(l) + "\r\n";
  return s;
}

// One readable file, tune1.hsc, stands for the whole set. An empty result means there are no
// tunes, which WriteSamples warns about but does not treat as a failure.
std::string FindTunesDir() {
  std::string dir = SharedDir() + "/tunes";
  return ::access((dir + "/tune1.hsc").c_str(), R_OK) == 0 ? dir : "";
}

// Puts the current directory before a relative path and drops trailing slashes, but keeps a lone
// "/". From /home, "nodes/1//" gives "/home/nodes/1". Links and ".." are not resolved, so the
// directory need not exist yet.
std::optional<std::string> AbsolutePath(const std::string& path, std::string& out) {
  if (path.empty()) return "no node directory given";
  out = path;
  if (out[0] != '/') {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return std::string("cannot find the current directory: ") + std::strerror(errno);
    out = std::string(cwd) + "/" + out;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return std::nullopt;
}

// The node's two records: every field as the settings give it, else its
// default; the default directories lie on the drive the node is.
std::optional<std::string> MakeRecords(const NodeSettings& settings, Node& n) {
  // Both records get their full size, all zero, before any field is set: the field offsets need
  // bytes to land on, and bytes that no field covers are written as zero.
  n.config.assign(kConfigSize, 0);
  n.doorInfo.assign(kDoorInfoSize, 0);
  for (const Field& f : AllFields()) {
    auto given = settings.fields.find(f.name);
    std::string value = given != settings.fields.end() ? given->second : f.defaultValue;
    const std::string name = f.name;
    // Only a default is moved to the node's drive, by replacing its first character, the drive
    // letter. A directory the user gave stays as typed, and PlacesOf refuses it if it names
    // another drive.
    if (given == settings.fields.end() && (name == "door-dir" || name == "capture-dir")) value[0] = n.drive;
    auto& record = f.record == Record::kConfig ? n.config : n.doorInfo;
    // The first refused value ends the work with the records half filled, but nothing is on the
    // disk yet.
    if (auto wrong = SetField(f, record, value)) return "--" + name + " " + *wrong;
  }
  return std::nullopt;
}

// Takes both directories from the finished configuration record and not from the settings, so
// defaults and given values pass the same test. The plan's two paths are set only when both
// directories map into the node.
std::optional<std::string> PlacesOf(NodePlan& plan) {
  const Node& n = plan.node;
  std::string err;
  auto doorInfo = DoorInfoPath(n, &err);
  if (!doorInfo) return err;
  const size_t at = FindField("capture-dir")->offset;
  // The field is a length byte followed by the characters: a byte of 10 at "at" means the ten
  // bytes from at + 1 on.
  const std::string dos(reinterpret_cast<const char*>(&n.config[at + 1]), n.config[at]);
  auto capture = HostPathOnDrive(n.dir, n.drive, dos);
  if (!capture)
    return "the capture directory \"" + dos + "\" is not a " + std::string(1, n.drive) +
           ":\\ path inside the node directory";
  plan.doorInfoPath = *doorInfo;
  plan.captureDir = *capture;
  return std::nullopt;
}

// Writes the node's files one by one, keeping the ones already there unless
// told to replace them, and notes what it did with each.
class FileWriter {
 public:
  FileWriter(const std::string& dir, bool replace, NodeFiles& files) : dir_(dir), replace_(replace), files_(files) {}

  // Whether the file is there and is to be kept.
  bool Keeps(const std::string& path) const {
    struct stat st;
    return !replace_ && ::lstat(path.c_str(), &st) == 0;
  }
  std::optional<std::string> Put(const std::string& path, const std::vector<uint8_t>& data) {
    if (Keeps(path)) {
      files_.kept.push_back(InNode(path));
      return std::nullopt;
    }
    std::string err;
    if (!WriteFileAtomic(path, data, &err)) return err;
    files_.written.push_back(InNode(path));
    return std::nullopt;
  }
  // A file the writer found and kept without writing it.
  void Kept(const std::string& path) { files_.kept.push_back(InNode(path)); }

 private:
  std::string InNode(const std::string& path) const {
    return path.compare(0, dir_.size() + 1, dir_ + "/") == 0 ? path.substr(dir_.size() + 1) : path;
  }
  std::string dir_;
  bool replace_;
  NodeFiles& files_;
};

// The sample page.ini and the demo tunes it names.
std::optional<std::string> WriteSamples(const std::string& dir, FileWriter& out) {
  std::string err;
  const std::string ini = SamplePageIni();
  if (auto e = out.Put(dir + "/page.ini", std::vector<uint8_t>(ini.begin(), ini.end()))) return e;
  const std::string tunes = FindTunesDir();
  if (!MakeDirs(dir + "/TUNES", &err)) return err;
  if (tunes.empty()) {
    std::fprintf(stderr, "vireo-node: no demo tunes in %s/tunes; the page will be silent\n", SharedDir().c_str());
    return std::nullopt;
  }
  for (int k = 1; k <= 3; ++k) {
    const std::string to = dir + "/TUNES/TUNE" + std::to_string(k) + ".HSC";
    if (out.Keeps(to)) {
      out.Kept(to);
      continue;
    }
    std::vector<uint8_t> data;
    if (!ReadFile(tunes + "/tune" + std::to_string(k) + ".hsc", data, &err)) return err;
    if (auto e = out.Put(to, data)) return e;
  }
  return std::nullopt;
}

// A CONFIG.<node> that is kept names the door directory and the capture
// directory the door will use: the rest of the node goes there. One that
// cannot say (short, or naming a place outside the node) leaves the places
// planned.
void PlacesOfKeptConfig(const std::string& path, NodePlan& plan) {
  NodePlan kept = plan;
  std::string err;
  if (!ReadFile(path, kept.node.config, &err) || kept.node.config.size() < static_cast<size_t>(kConfigSize)) return;
  if (PlacesOf(kept)) return;
  plan.doorInfoPath = kept.doorInfoPath;
  plan.captureDir = kept.captureDir;
}

}  // namespace

std::optional<std::string> ReadNodeSettings(const Args& settings, NodeSettings& out) {
  CommandLine line;
  if (auto wrong = ReadOptions(kNodeSettingOptions, true, settings, line)) return wrong;
  if (!line.operands.empty()) return "unexpected argument \"" + line.operands[0] + "\"";
  // Reached only when every argument was accepted, so a refusal leaves the caller's settings as
  // they were.
  out = NodeSettingsOf(line);
  return std::nullopt;
}

NodeSettings NodeSettingsOf(const CommandLine& line) {
  NodeSettings settings;
  if (line.Has("node")) settings.number = NodeNumberOf(line.Value("node"));
  settings.fields = line.fields;
  return settings;
}

std::optional<std::string> PlanNode(const std::string& dir, const NodeSettings& settings, char drive, NodePlan& plan) {
  Node& n = plan.node;
  if (auto err = AbsolutePath(dir, n.dir)) return err;
  struct stat st;
  if (::stat(n.dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return dir + (S_ISREG(st.st_mode) ? " is a file, not a directory" : " is there and is not a directory");
  n.number = settings.number;
  n.drive = drive;
  if (auto err = MakeRecords(settings, n)) return err;
  return PlacesOf(plan);
}

std::optional<std::string> WriteNode(const NodePlan& planned, bool withSamples, bool replace, NodeFiles& files) {
  NodePlan plan = planned;
  const Node& n = plan.node;
  FileWriter out(n.dir, replace, files);
  std::string err;
  if (!MakeDirs(n.dir, &err)) return err;
  if (out.Keeps(ConfigPath(n))) PlacesOfKeptConfig(ConfigPath(n), plan);
  const std::string doorDir = plan.doorInfoPath.substr(0, plan.doorInfoPath.rfind('/'));
  if (!MakeDirs(doorDir, &err) || !MakeDirs(plan.captureDir, &err)) return err;
  if (auto e = out.Put(ConfigPath(n), n.config)) return e;
  if (auto e = out.Put(plan.doorInfoPath, n.doorInfo)) return e;
  if (withSamples) return WriteSamples(n.dir, out);
  return std::nullopt;
}

std::optional<std::string> InitNode(const std::string& dir, const NodeSettings& settings, bool withSamples,
                                    char drive) {
  NodePlan plan;
  if (auto err = PlanNode(dir, settings, drive, plan)) return err;
  NodeFiles files;
  return WriteNode(plan, withSamples, true, files);
}

}  // namespace vnode
