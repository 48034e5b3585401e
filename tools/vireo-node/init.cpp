// vireo-node init: writes a node directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "tools/vireo-node/commands.h"
#include "tools/vireo-node/fields.h"
#include "tools/vireo-node/node.h"

namespace vnode {
namespace {

bool MakeDirs(const std::string& path, std::string* error) {
  std::string cur;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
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
  const char* lines[18] = {
      "vireo", "30", "3",
      "Sysop", "@X07The one who runs this place", "C:\\TUNES\\TUNE1.HSC",
      "Co-Sysop", "@X07Files, uploads and messages", "C:\\TUNES\\TUNE2.HSC",
      "Tech", "@X0BModems, doors, other trouble@X07", "C:\\TUNES\\TUNE3.HSC",
      "", "", "", "", "", ""};
  std::string s;
  for (const char* l : lines) s += std::string(l) + "\r\n";
  return s;
}

std::string FindTunesDir() {
  std::string dir = SharedDir() + "/tunes";
  return ::access((dir + "/tune1.hsc").c_str(), R_OK) == 0 ? dir : "";
}

}  // namespace

std::string InitNode(const std::string& dirIn, const Args& settings, bool withSamples, char drive) {
  if (dirIn.empty()) return "no node directory given";
  std::string dir = dirIn;
  if (dir[0] != '/') {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return std::string("cannot find the current directory: ") + std::strerror(errno);
    dir = std::string(cwd) + "/" + dir;
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string err;

  std::vector<uint8_t> config(kConfigSize, 0), info(kDoorInfoSize, 0);
  int node = 1;
  std::map<std::string, std::string> values;
  for (const Field& f : AllFields()) values[f.name] = f.defaultValue;
  // The directories the records name lie on the drive the node is.
  for (const char* dirField : {"door-dir", "capture-dir"}) values[dirField][0] = drive;

  for (size_t i = 0; i < settings.size(); ++i) {
    std::string a = settings[i];
    if (a.rfind("--", 0) != 0) return "unexpected argument \"" + a + "\"";
    std::string key = a.substr(2), val;
    auto eq = key.find('=');
    if (eq != std::string::npos) {
      val = key.substr(eq + 1);
      key = key.substr(0, eq);
    } else if (i + 1 < settings.size()) {
      val = settings[++i];
    } else {
      return "option --" + key + " needs a value";
    }
    if (key == "node") {
      char* end = nullptr;
      long v = std::strtol(val.c_str(), &end, 10);
      if (val.empty() || *end || v < 1 || v > 255) return "--node must be a number from 1 to 255";
      node = static_cast<int>(v);
      continue;
    }
    if (!FindField(key)) return "unknown option --" + key + " (see vireo-node help)";
    values[key] = val;
  }
  for (const Field& f : AllFields()) {
    auto& rec = f.record == Record::kConfig ? config : info;
    if (auto e = SetField(f, rec, values[f.name])) return "--" + std::string(f.name) + " " + *e;
  }

  Node n;
  n.dir = dir;
  n.number = node;
  n.drive = drive;
  n.config = config;
  auto vr = DoorInfoPath(n, &err);
  if (!vr) return err;
  std::string capDos(reinterpret_cast<const char*>(&config[FindField("capture-dir")->offset + 1]),
                     config[FindField("capture-dir")->offset]);
  auto capHost = HostPathOnDrive(dir, drive, capDos);
  if (!capHost)
    return "the capture directory \"" + capDos + "\" is not a " + std::string(1, drive) +
           ":\\ path inside the node directory";

  // Everything checked: now write.
  if (!MakeDirs(dir, &err)) return err;
  std::string doorDirHost = vr->substr(0, vr->rfind('/'));
  if (!MakeDirs(doorDirHost, &err) || !MakeDirs(*capHost, &err)) return err;
  if (!WriteFileAtomic(ConfigPath(n), config, &err) || !WriteFileAtomic(*vr, info, &err)) return err;
  if (withSamples) {
    std::string ini = SamplePageIni();
    if (!WriteFileAtomic(dir + "/page.ini", std::vector<uint8_t>(ini.begin(), ini.end()), &err)) return err;
    std::string tunes = FindTunesDir();
    if (!MakeDirs(dir + "/TUNES", &err)) return err;
    for (int k = 1; k <= 3 && !tunes.empty(); ++k) {
      std::vector<uint8_t> data;
      std::string src = tunes + "/tune" + std::to_string(k) + ".hsc";
      if (!ReadFile(src, data, &err)) return err;
      if (!WriteFileAtomic(dir + "/TUNES/TUNE" + std::to_string(k) + ".HSC", data, &err)) return err;
    }
    if (tunes.empty())
      std::fprintf(stderr, "vireo-node: no demo tunes in %s/tunes; the page will be silent\n", SharedDir().c_str());
  }
  return "";
}

int CmdInit(const Args& args) {
  if (args.empty() || args[0].rfind("--", 0) == 0) {
    std::fprintf(stderr, "usage: vireo-node init DIR [--field value ...]\n");
    return 1;
  }
  Args settings(args.begin() + 1, args.end());
  bool samples = true;
  for (auto it = settings.begin(); it != settings.end();)
    if (*it == "--no-samples") {
      samples = false;
      it = settings.erase(it);
    } else {
      ++it;
    }
  std::string err = InitNode(args[0], settings, samples);
  if (!err.empty()) {
    std::fprintf(stderr, "vireo-node init: %s; nothing was written\n", err.c_str());
    return 1;
  }
  std::printf("node written in %s\n", args[0].c_str());
  return 0;
}

}  // namespace vnode
