#include "tools/vireo-node/serve_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/posix/fd.h"

namespace vnode {
namespace {

// The key of the command line's operand.
constexpr const char* kBbsDirKey = "bbs-dir";
// A configuration file is a page of settings; anything longer is no such file.
constexpr off_t kMostBytes = 1 << 20;

// The options whose value is a file or directory: taken from the file's
// directory when not absolute.
bool IsPath(const std::string& key) {
  static const std::set<std::string> kPaths = {kBbsDirKey, "state-dir", "node-dir",          "tls-cert",
                                               "tls-key",  "ssh-users", "notify-token-file", "mqtt-password-file",
                                               "mqtt-ca"};
  return kPaths.count(key) != 0;
}

// Options given only on the command line.
bool CommandLineOnly(const std::string& key) { return key == "config" || key == "no-config"; }

const Option* Find(std::span<const Option> options, const std::string& name) {
  for (const Option& o : options)
    if (name == o.name) return &o;
  return nullptr;
}

int LineOf(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

// A regular file of at most kMostBytes, read whole.
std::optional<std::string> ReadWhole(const std::string& path, std::string& text) {
  pc::posix::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return std::string("cannot read it: ") + std::strerror(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::string("cannot read it: ") + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_size > kMostBytes) return "it is larger than " + std::to_string(kMostBytes) + " bytes";
  text.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("cannot read it: ") + std::strerror(errno);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kMostBytes))
      return "it is larger than " + std::to_string(kMostBytes) + " bytes";
  }
  return std::nullopt;
}

std::string DirectoryOf(const std::string& path) {
  std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  if (path.rfind('/') == 0) dir = "/";
  if (!dir.empty() && dir[0] == '/') return dir;
  char cwd[4096];
  const std::string here = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  return dir.empty() ? here : here + "/" + dir;
}

// Reads the file's keys into a command line.
class Reader {
 public:
  Reader(const std::string& path, std::span<const Option> options, ServeConfig& out)
      : path_(path), options_(options), out_(out), dir_(DirectoryOf(path)) {}

  std::vector<ConfigProblem> Read() {
    out_.path = path_;
    out_.line = CommandLine();
    out_.line.declared = options_;
    out_.lines.clear();
    std::string text;
    if (auto e = ReadWhole(path_, text)) {
      Problem(0, *e);
      return problems_;
    }
    toml::table table;
    try {
      table = toml::parse(text, path_);
    } catch (const toml::parse_error& e) {
      Problem(static_cast<int>(e.source().begin.line), std::string(e.description()));
      return problems_;
    }
    for (auto&& [key, value] : table) Take(std::string(key.str()), static_cast<int>(key.source().begin.line), value);
    // The table holds its keys in order of their names.
    std::stable_sort(problems_.begin(), problems_.end(),
                     [](const ConfigProblem& a, const ConfigProblem& b) { return a.line < b.line; });
    return problems_;
  }

 private:
  void Problem(int line, const std::string& what) { problems_.push_back({path_, line, what}); }

  void Take(const std::string& key, int line, const toml::node& value) {
    out_.lines[key] = line;
    if (key == kBbsDirKey) {
      if (auto s = String(key, value)) out_.line.operands = {Resolved(key, *s)};
      return;
    }
    const Option* o = CommandLineOnly(key) ? nullptr : Find(options_, key);
    if (!o) {
      Problem(line, "unknown key \"" + key + "\" (the keys are serve's options without their \"--\", and " +
                        kBbsDirKey + ")");
      return;
    }
    if (!o->value) {  // a flag
      if (!value.is_boolean()) {
        Problem(LineOf(value), key + " must be true or false");
        return;
      }
      if (value.value_or(false)) out_.line.options[key] = "";
      return;
    }
    if (o->takes != Takes::kOnce) {
      std::vector<std::string> values;
      if (!Strings(key, value, values)) return;
      if (o->takes == Takes::kRest && values.empty()) {
        Problem(LineOf(value), key + " must name " + o->value);
        return;
      }
      if (values.empty()) return;
      // A command and its arguments are checked by their first, as on the
      // command line; every other list value by value.
      for (size_t k = 0; k < values.size() && (o->takes == Takes::kEach || k == 0); ++k)
        if (!Checked(*o, LineOf(value), values[k])) return;
      out_.line.options[key] = values.back();
      out_.line.lists[key] = values;
      return;
    }
    std::string text;
    if (std::string(o->value) == "N") {
      if (!value.is_integer()) {
        Problem(LineOf(value), key + " must be a whole number");
        return;
      }
      text = std::to_string(value.value_or<int64_t>(0));
    } else if (auto s = String(key, value)) {
      text = Resolved(key, *s);
    } else {
      return;
    }
    if (Checked(*o, LineOf(value), text)) out_.line.options[key] = text;
  }

  std::optional<std::string> String(const std::string& key, const toml::node& value) {
    if (!value.is_string()) {
      Problem(LineOf(value), key + " must be a string (in double quotes)");
      return std::nullopt;
    }
    return value.value_or(std::string());
  }

  // An array of strings; a lone string is taken as an array of one.
  bool Strings(const std::string& key, const toml::node& value, std::vector<std::string>& out) {
    if (value.is_string()) {
      out.push_back(Resolved(key, value.value_or(std::string())));
      return true;
    }
    const toml::array* array = value.as_array();
    if (!array) {
      Problem(LineOf(value), key + " must be an array of strings ([\"...\", \"...\"])");
      return false;
    }
    for (const toml::node& item : *array) {
      if (!item.is_string()) {
        Problem(LineOf(item), key + " must be an array of strings ([\"...\", \"...\"])");
        return false;
      }
      out.push_back(Resolved(key, item.value_or(std::string())));
    }
    return true;
  }

  bool Checked(const Option& o, int line, const std::string& value) {
    if (auto wrong = o.check ? o.check(value) : std::nullopt) {
      Problem(line, std::string(o.name) + " \"" + value + "\" " + *wrong);
      return false;
    }
    return true;
  }

  std::string Resolved(const std::string& key, const std::string& value) const {
    if (!IsPath(key) || value.empty() || value[0] == '/') return value;
    return dir_ + "/" + value;
  }

  const std::string& path_;
  std::span<const Option> options_;
  ServeConfig& out_;
  std::string dir_;
  std::vector<ConfigProblem> problems_;
};

}  // namespace

std::string ConfigProblem::Text() const {
  if (file.empty()) return what;
  return line > 0 ? file + ":" + std::to_string(line) + ": " + what : file + ": " + what;
}

int ServeConfig::LineOf(const std::string& key) const {
  auto it = lines.find(key);
  return it == lines.end() ? 0 : it->second;
}

std::string ServeConfigPath(const CommandLine& commandLine, const std::string& defaultPath) {
  if (commandLine.options.count("config")) return commandLine.options.at("config");
  if (commandLine.options.count("no-config")) return "";
  struct stat st {};
  return ::stat(defaultPath.c_str(), &st) == 0 ? defaultPath : "";
}

std::vector<ConfigProblem> ReadServeConfig(const std::string& path, std::span<const Option> options, ServeConfig& out) {
  return Reader(path, options, out).Read();
}

CommandLine MergedOptions(const ServeConfig& file, const CommandLine& commandLine) {
  CommandLine merged = file.line;
  merged.declared = commandLine.declared;
  for (const auto& [name, value] : commandLine.options) merged.options[name] = value;
  for (const auto& [name, values] : commandLine.lists) merged.lists[name] = values;
  for (const auto& [name, value] : commandLine.fields) merged.fields[name] = value;
  if (!commandLine.operands.empty()) merged.operands = commandLine.operands;
  return merged;
}

}  // namespace vnode
