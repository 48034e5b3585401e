/*
 * Reads page.ini with the door's own text reader and tells in plain sentences what would go wrong
 * in a run. CheckPageIni first settles whether the file opens and its line ends are right, since a
 * fault there makes later findings meaningless. It then checks the password, the seconds and the
 * operator count, and last the handle, description and tune of the operators counted. Text widths
 * are measured against the boxes of the programs passed in. WarnAboutPageIni prints the findings
 * for the one door about to be started.
 */
#include "tools/vireo-node/pageini_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "doorkit/helpers.h"
#include "pager/theme.h"
#include "platform/dos/files.h"
#include "platform/dos/report.h"
#include "platform/screen/screen.h"

namespace vnode {
namespace {

// Three general lines, then three for each of up to five operators: 3 + 5 * 3 = 18.
constexpr int kFields = 18;
constexpr int kOperators = 5;
constexpr size_t kTypedPasswordMax = 12;  // what the password prompt takes
constexpr char kCr = 13, kLf = 10;

// A page.ini line as a message shows it: quoted, control bytes written out
// so that nothing from the file drives the sysop's terminal.
std::string Shown(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else if (c >= 128) {
      // Bytes from 128 up are CP437 characters and are converted for a UTF-8 terminal.
      out += pc::screen::Cp437ToUtf8(c);
    } else {
      // Control bytes and 127 become four visible characters, so a tab shows as \x09.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

std::string LineRef(int line) { return "page.ini line " + std::to_string(line) + ": "; }

// Changes ASCII letters only, whatever the locale.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The columns a text takes when the colour-code output writes it: a colour
// code takes none, "@CLS@" none, any other "@" token its length once upper-
// cased and cut at a ":A" or ":B" option, a Ctrl-A (the pause prompt) none.
int ShownWidth(const std::string& t) {
  int width = 0;
  size_t i = 0;
  const size_t n = t.size();
  while (i < n) {
    if (t[i] == '@' && i + 1 < n && (t[i + 1] == 'X' || t[i + 1] == 'x')) {
      // A colour code is four characters, so "@X07Hi" is 2 columns wide. One cut short at the end
      // moves i past n, which simply ends the loop.
      i += 4;
    } else if (t[i] == '@' && i + 1 < n) {
      // The token runs through the next "@" or blank, which counts as part of it, or to the end of
      // the text when neither follows.
      size_t end = i + 1;
      while (end < n && t[end] != '@' && t[end] != ' ') ++end;
      if (end < n) ++end;
      std::string token;
      // "@name:a@" becomes "@NAME:A@", is cut at the first colon to "@NAME@" and takes 6 columns.
      for (size_t k = i; k < end; ++k) token += Upper(t[k]);
      if (token.find(":A") != std::string::npos || token.find(":B") != std::string::npos)
        token = token.substr(0, token.find(':')) + "@";
      if (token != "@CLS@") width += static_cast<int>(token.size());
      i = end;
    } else {
      // An "@" that is the last character has no token after it and counts as one column here.
      if (t[i] != 1) ++width;
      ++i;
    }
  }
  return width;
}

// Sets a variable for as long as it lives, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied, because setenv may invalidate the pointer getenv returned. The name
    // is kept only as a pointer and must outlive the object.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was not set before is removed again, which is not the same as leaving it
    // empty.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  // A copy would put the old value back a second time, at the wrong moment.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string AbsoluteDir(const std::string& dir) {
  char real[PATH_MAX];
  // When the path cannot be resolved, it is used as given, and opening page.ini then reports the
  // trouble.
  return ::realpath(dir.c_str(), real) ? std::string(real) : dir;
}

bool IsRelativeDosName(const std::string& name) {
  // A name with a drive letter is never joined to the directory, not even "C:TUNE.HSC", which has
  // no backslash.
  if (name.size() >= 2 && name[1] == ':') return false;
  return name.empty() || (name[0] != '\\' && name[0] != '/');
}

// Why the tune will not be heard, or nothing when its file is there.
std::optional<std::string> TuneProblem(const std::string& dir, const std::string& tune) {
  if (tune.empty()) return "has no tune file";
  // The door runs with dir as its current directory but this check does not, so a relative name is
  // joined to dir first.
  const std::string name = IsRelativeDosName(tune) ? dir + "/" + tune : tune;
  pc::dos::HostPath p = pc::dos::Resolve(name);
  if (p.error != 0) {
    // For a name with a drive letter, an unset drive variable is a more useful reason than a
    // missing file, so it is looked at first. Drive C: is set by CheckPageIni for the length of
    // the check.
    if (tune.size() >= 2 && tune[1] == ':') {
      const std::string var = std::string("VIREO_DRIVE_") + Upper(tune[0]);
      const char* root = std::getenv(var.c_str());
      if (!root || !*root)
        return "is on drive " + std::string(1, Upper(tune[0])) + ":, which is not mapped (" + var + " is not set)";
    }
    return "is not found (there is no " + p.path + ")";
  }
  struct stat st;
  // Tested before access, because a directory can be readable too.
  if (::stat(p.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "is not a file (" + p.path + ")";
  if (::access(p.path.c_str(), R_OK) != 0) return "cannot be read (" + p.path + ": " + std::strerror(errno) + ")";
  return std::nullopt;
}

// "pager1 (14 columns) and pager3 (13 columns)": the programs whose box has
// less room than the text takes.
std::string TooNarrowIn(const std::vector<const PagerProgram*>& programs, int width,
                        const std::function<int(const ScreenTheme&)>& room) {
  // Text exactly as wide as the room fits. When no program is too narrow the result is empty,
  // which the callers take as nothing to report.
  std::vector<std::string> where;
  for (const PagerProgram* p : programs)
    if (width > room(*p->theme))
      where.push_back(std::string(p->name) + " (" + std::to_string(room(*p->theme)) + " columns)");
  std::string s;
  // Joins the names as a sentence does: "a", "a and b", "a, b and c".
  for (size_t k = 0; k < where.size(); ++k) s += (k == 0 ? "" : k + 1 == where.size() ? " and " : ", ") + where[k];
  return s;
}

// The line end the door does not see: an LF that no CR comes before.
std::vector<std::string> LineEndProblems(const std::string& data) {
  // With no LF anywhere there is nothing to report, since CR alone ends a line for the door.
  if (data.find(kLf) == std::string::npos) return {};
  if (data.find(kCr) == std::string::npos)
    return {
        "page.ini: its lines end in LF alone, without CR; the door ends a line only at CR, so it reads the "
        "whole file as the password and draws no menu (save page.ini with CR LF line ends)"};
  int line = 1;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == kLf && (i == 0 || data[i - 1] != kCr))
      return {LineRef(line) +
              "it ends in LF alone, without CR; the door ends a line only at CR and takes this line "
              "and the next as one, so every later line lands in the wrong field (save page.ini with CR LF line "
              "ends)"};
    // A CR LF pair is counted once, at its LF, and a CR standing alone is counted at the CR.
    if (data[i] == kLf || (data[i] == kCr && (i + 1 == data.size() || data[i + 1] != kLf))) ++line;
  }
  return {};
}

}  // namespace

const std::vector<PagerProgram>& PagerPrograms() {
  // Built on the first call and kept until the program ends, so pointers to its entries stay
  // valid.
  static const std::vector<PagerProgram> kPrograms = {{"pager1", &theme1}, {"pager2", &theme2}, {"pager3", &theme3}};
  return kPrograms;
}

const PagerProgram* PagerProgramOf(const std::string& doorPath) {
  // Only the part after the last slash is compared, and it must match exactly; a door with another
  // name gives null.
  const std::string base = doorPath.substr(doorPath.rfind('/') == std::string::npos ? 0 : doorPath.rfind('/') + 1);
  for (const PagerProgram& p : PagerPrograms())
    if (base == p.name) return &p;
  return nullptr;
}

// Returns an empty list when nothing was found. With no programs passed, the box widths go
// unchecked but the other checks still run.
std::vector<std::string> CheckPageIni(const std::string& dirIn, const std::vector<const PagerProgram*>& programs) {
  const std::string dir = AbsoluteDir(dirIn);
  // The door's drive C: is its current directory, as `run` and the drop-file
  // commands start it.
  ScopedEnv driveC("VIREO_DRIVE_C", dir);
  pc::dos::TextReader file;
  if (int e = pc::dos::OpenText(file, dir + "/page.ini")) {
    // Why the door refuses what is there (a FIFO, a device, a file of
    // megabytes), as its own report says it.
    const std::string why = pc::dos::TakeFileFailure(e).why;
    char code[8];
    // Three digits with leading zeros, so code 2 appears as "002".
    std::snprintf(code, sizeof code, "%03d", e);
    const std::string what = e == 2 || e == 3 ? "there is none in " + dir
                             : why.empty()    ? "cannot be read in " + dir
                                              : why + " (" + dir + "/page.ini)";
    return {"page.ini: " + what + "; the door stops with \"Runtime error " + code + "\" before it draws anything"};
  }
  std::vector<std::string> findings = LineEndProblems(file.data);
  Text fields[kFields];
  for (Text& f : fields) pc::dos::ReadLine(file, f);
  pc::dos::CloseText(file);
  // With the line ends wrong every field holds something else; what the
  // other checks would say about that only confuses.
  if (!findings.empty()) return findings;

  const std::string password = fields[0].str(), seconds = fields[1].str(), count = fields[2].str();
  if (password.size() > kTypedPasswordMax)
    findings.push_back(LineRef(1) + "the password is " + std::to_string(password.size()) +
                       " characters long, but the prompt takes at most 12; only callers whose C flag is set can page");
  const int32_t secs = TextToNum(fields[1]);
  // Keeps the low eight bits, as the countdown does: 300 becomes 300 - 256 = 44 and is reported as
  // 44 seconds, while 256 becomes 0 and counts as none.
  const int steps = static_cast<uint8_t>(secs);
  if (steps == 0)
    findings.push_back(LineRef(2) + "the seconds a page lasts, " + Shown(seconds) +
                       ", count as no second at all (a number alone, decimal or $hex, is wanted); the page ends at "
                       "once with \"No response!!!\"");
  else if (steps != secs)
    findings.push_back(LineRef(2) + "a page of " + seconds + " seconds lasts " + std::to_string(steps) +
                       " seconds (the countdown keeps only 1 to 255)");

  // The count is compared as text, so "3" gives 3 but "03" and " 3" leave n at 0. Without a count
  // there is no telling which operator lines are used, so the check ends there.
  int n = 0;
  for (int k = 1; k <= kOperators; ++k)
    if (count == std::to_string(k)) n = k;
  if (n == 0) {
    findings.push_back(LineRef(3) + "the operator count is " + Shown(count) +
                       "; it must be exactly 1 to 5 (no blanks, no leading zero), otherwise the door draws no menu "
                       "and ends at once");
    return findings;
  }
  for (int i = 1; i <= n; ++i) {
    const int first = 3 * i + 1;
    const std::string handle = fields[first - 1].str(), description = fields[first].str(),
                      tune = fields[first + 1].str();
    const std::string who = "operator " + std::to_string(i) + "'s ";
    const int hw = ShownWidth(handle), dw = ShownWidth(description);
    const std::string handleNarrow =
        TooNarrowIn(programs, hw, [](const ScreenTheme& t) { return static_cast<int>(handleWidth(t)); });
    if (!handleNarrow.empty())
      findings.push_back(LineRef(first) + who + "handle " + Shown(handle) + " is " + std::to_string(hw) +
                         " columns wide, wider than its field in the box of " + handleNarrow +
                         " (colour codes take none); it runs over the box's border");
    // The room for a description depends on the operator count as well as the theme, so n is
    // passed along.
    const std::string descNarrow = TooNarrowIn(programs, dw, [n](const ScreenTheme& t) {
      return static_cast<int>(descriptionWidth(t, static_cast<uint8_t>(n)));
    });
    if (!descNarrow.empty())
      findings.push_back(LineRef(first + 1) + who + "description " + Shown(description) + " is " + std::to_string(dw) +
                         " columns wide, wider than its field in the box of " + descNarrow + " with " + count +
                         " operators (colour codes take none); it runs over the box's border");
    if (auto why = TuneProblem(dir, tune))
      findings.push_back(LineRef(first + 2) + who + "tune " + (tune.empty() ? "" : Shown(tune) + " ") + *why +
                         "; that page will be silent");
  }
  return findings;
}

void WarnAboutPageIni(const char* cmd, const std::string& dir, const std::string& door) {
  std::vector<const PagerProgram*> programs;
  // A door that is not one of the known programs leaves the list empty. The findings are only
  // warnings on stderr, and nothing is returned to stop the caller.
  if (const PagerProgram* p = PagerProgramOf(door)) programs.push_back(p);
  for (const std::string& f : CheckPageIni(dir, programs)) std::fprintf(stderr, "vireo-node %s: %s\n", cmd, f.c_str());
}

}  // namespace vnode
