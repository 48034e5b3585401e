// The settings table and its check.
#include "platform/settings/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace pc::settings {
namespace {

constexpr std::string_view kPrefix = "VIREO_";

// ---- what each setting accepts ---------------------------------------------

bool OneOf(std::string_view v, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), v) != names.end();
}

bool IsAdapter(std::string_view v) { return OneOf(v, {"vga", "ega", "ega-mono", "mcga", "cga", "mda"}); }
bool IsRows(std::string_view v) { return OneOf(v, {"25", "43", "50"}); }
bool IsMachine(std::string_view v) { return OneOf(v, {"at", "ps2"}); }
bool IsIdle(std::string_view v) { return OneOf(v, {"spin", "off"}); }
bool IsBbs(std::string_view v) { return OneOf(v, {"vireo-node", "other"}); }
// The clock's rate: outside this range a week of machine time, or of host
// time, no longer fits the clock's 64-bit counts at the far end, and the
// door's time-outs come out wrong long before (measured exact at 10000).
constexpr double kSlowestRate = 0.001, kFastestRate = 10000;
bool IsClockRate(std::string_view v) {
  const double rate = PositiveFactor(v);
  return rate >= kSlowestRate && rate <= kFastestRate;
}
bool IsTimeOfDay(std::string_view v) { return TimeOfDaySeconds(v) >= 0; }

bool IsAudio(std::string_view v) { return OneOf(v, {"auto", "none"}) || (v.substr(0, 4) == "wav:" && v.size() > 4); }

bool IsConsole(std::string_view v) {
  ConsoleSetting unused;
  return ParseConsole(v, unused);
}

bool IsHeapSize(std::string_view v) {
  if (v.empty() || v.size() > 10) return false;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n <= (1u << 30);
}

bool IsDirectory(std::string_view v) {
  struct stat st;
  return stat(std::string(v).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- the table --------------------------------------------------------------

// A setting, or a family of numbered ones: the stem followed by one of the
// characters from first to last ("VIREO_COM" 1 to 8).
struct Rule {
  const char* name;
  char first, last;                         // 0: a single setting
  bool (*accepts)(std::string_view value);  // null: any value, or checked where it is used
  const char* accepted;                     // for the warning: what is accepted
  const char* instead;                      // and what happens instead
};

// The lines of the COM ports have a grammar of their own; a bad one stops
// the machine with its own message when the port is built.
const Rule kRules[] = {
    {"VIREO_COM", '1', '8', nullptr, nullptr, nullptr},
    {"VIREO_DRIVE_", 'C', 'Z', IsDirectory, "a host directory", "files on that drive are not found"},
    {"VIREO_VIDEO", 0, 0, IsAdapter, "an adapter (vga, ega, ega-mono, mcga, cga, mda)", "using vga"},
    {"VIREO_ROWS", 0, 0, IsRows, "25, 43 or 50", "using 25"},
    {"VIREO_CONSOLE", 0, 0, IsConsole, "auto, tty, none or socket:PATH (alone or after a mode and a comma)",
     "using auto"},
    {"VIREO_SCREEN_DUMP", 0, 0, nullptr, nullptr, nullptr},
    {"VIREO_AUDIO", 0, 0, IsAudio, "auto, none or wav:PATH", "using auto"},
    {"VIREO_CLOCK_RATE", 0, 0, IsClockRate, "a number from 0.001 to 10000 (how many times faster the clock runs)",
     "using 1"},
    {"VIREO_CLOCK_START", 0, 0, IsTimeOfDay, "a time of day HH:MM:SS", "using the host's local time"},
    {"VIREO_HEAP", 0, 0, IsHeapSize, "a byte count up to 1073741824", "using 600000"},
    {"VIREO_MACHINE", 0, 0, IsMachine, "a machine (at, ps2)", "using at"},
    {"VIREO_IDLE", 0, 0, IsIdle, "spin or off", "using blocking waits"},
    // Its grammar and the file are checked where the trace starts, which
    // names what it refused.
    {"VIREO_TRACE", 0, 0, nullptr, nullptr, nullptr},
    {"VIREO_BBS", 0, 0, IsBbs, "vireo-node or other (who runs the door, as the published console tells)",
     "using other"},
};

const Rule* RuleOf(std::string_view name) {
  for (const Rule& r : kRules) {
    std::string_view stem = r.name;
    if (r.first == 0) {
      if (name == stem) return &r;
    } else if (name.size() == stem.size() + 1 && name.substr(0, stem.size()) == stem) {
      char c = name.back();
      if (c >= r.first && c <= r.last) return &r;
    }
  }
  return nullptr;
}

std::vector<std::string> AllNames() {
  std::vector<std::string> out;
  for (const Rule& r : kRules) {
    if (r.first == 0) out.emplace_back(r.name);
    else
      for (char c = r.first; c <= r.last; ++c) out.push_back(std::string(r.name) + c);
  }
  return out;
}

// ---- the check --------------------------------------------------------------

// Edits between two names, a swap of neighbours counting as one (the
// optimal string alignment distance), ignoring case.
size_t Distance(std::string_view a, std::string_view b) {
  auto up = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = up(a[i - 1]) == up(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && up(a[i - 1]) == up(b[j - 2]) && up(a[i - 2]) == up(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What the sysop probably meant by a name the table does not know.
std::string Hint(std::string_view name) {
  if (name.substr(0, 9) == "VIREO_COM" && AllDigits(name.substr(9)))
    return "the COM ports are VIREO_COM1 to VIREO_COM8";
  if (name.substr(0, 12) == "VIREO_DRIVE_" && name.size() == 13) return "the drives are VIREO_DRIVE_C to VIREO_DRIVE_Z";
  std::string best;
  size_t bestDistance = 3;  // more edits than two is another word, not a typo
  for (const std::string& known : AllNames()) {
    // Every edit changes the length by one at most: a name much longer (an
    // environment may hold names of 128 KiB) is measured against nothing.
    if (name.size() >= known.size() + bestDistance || known.size() >= name.size() + bestDistance) continue;
    size_t d = Distance(name, known);
    if (d < bestDistance) bestDistance = d, best = known;
  }
  if (best.empty()) return "";
  return "did you mean " + best + "?";
}

// A value as it may safely be shown on a terminal: control bytes escaped.
std::string Shown(std::string_view v) {
  std::string out;
  for (unsigned char c : v) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

int TimeOfDaySeconds(std::string_view text) {
  // Three fields of one or two digits: 9:05:00 and 09:05:00 alike.
  int fields[3];
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = i < 2 ? text.find(':', pos) : text.size();
    if (end == std::string_view::npos) return -1;
    std::string_view f = text.substr(pos, end - pos);
    if (f.empty() || f.size() > 2 || !AllDigits(f)) return -1;
    fields[i] = f.size() == 1 ? f[0] - '0' : (f[0] - '0') * 10 + (f[1] - '0');
    pos = end + 1;
  }
  if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59) return -1;
  return fields[0] * 3600 + fields[1] * 60 + fields[2];
}

double PositiveFactor(std::string_view text) {
  std::string s(text);
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || !std::isfinite(v) || !(v > 0)) return 0;
  return v;
}

bool ParseConsole(std::string_view text, ConsoleSetting& out) {
  constexpr std::string_view kSocket = "socket:";
  ConsoleSetting c;
  std::string_view socket = text;
  if (text.substr(0, kSocket.size()) == kSocket) {
    c.mode = "none";
  } else {
    const size_t comma = text.find(',');
    c.mode = text.substr(0, comma);
    if (!OneOf(c.mode, {"auto", "tty", "none"})) return false;
    if (comma == std::string_view::npos) {
      out = c;
      return true;
    }
    socket = text.substr(comma + 1);
    if (socket.substr(0, kSocket.size()) != kSocket) return false;
  }
  c.socket = socket.substr(kSocket.size());
  if (c.socket.empty()) return false;
  out = c;
  return true;
}

bool IsSetting(std::string_view name) { return RuleOf(name) != nullptr; }

const char* Get(std::string_view name) {
  const Rule* rule = RuleOf(name);
  if (!rule) return nullptr;
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !*v) return nullptr;
  if (rule->accepts && !rule->accepts(v)) return nullptr;
  return v;
}

std::vector<std::string> Warnings(const std::vector<std::string>& environment) {
  std::vector<std::string> out;
  for (const std::string& entry : environment) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string_view name = std::string_view(entry).substr(0, eq), value = std::string_view(entry).substr(eq + 1);
    if (name.substr(0, kPrefix.size()) != kPrefix) continue;
    const Rule* rule = RuleOf(name);
    if (!rule) {
      std::string hint = Hint(name);
      out.push_back(Shown(name) + " is not a setting" + (hint.empty() ? "" : " (" + hint + ")") + "; ignored");
      continue;
    }
    if (value.empty() || !rule->accepts || rule->accepts(value)) continue;
    out.push_back(Shown(name) + "=" + Shown(value) + " is not " + rule->accepted + "; " + rule->instead);
  }
  return out;
}

std::vector<std::string> CheckEnvironment() {
  std::vector<std::string> environment;
  for (char** e = environ; e && *e; ++e) environment.emplace_back(*e);
  return Warnings(environment);
}

}  // namespace pc::settings
