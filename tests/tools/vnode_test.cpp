// vireo-node as a sysop uses it: init, show, diff, and refusing bad drop files.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives the built vireo-node program from outside and judges it by its exit status, its output
// and the files it leaves. VNode runs a command through the shell; Refused does so with a
// deadline, no input and private directories; OnTerminal prepares a run on a pseudo-terminal. Drop
// files come from Door32 and DoorSys, and page.ini variants from GoodIni, With and Lines. The
// doors are mostly small shell scripts that print what they were given or leave a mark, so what
// the program passed on can be read back. Node records are checked through the program's own show
// and diff commands.
struct Result {
  int code;
  std::string out;
};

// env is put in front of the program, so it can be assignments ("TMPDIR=/x"), a command that runs
// it ("timeout 20") or "env -u NAME" with assignments after it. The whole text goes through the
// shell, so quoting values with blanks, dollar signs or backslashes is up to the test. Standard
// input is inherited unless args redirects it.
Result VNode(const std::string& args, const std::string& env = "") {
  std::string cmd = env + " " + VNODE_BIN + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  // A status of -1 means the shell did not exit normally. No test expects -1, so such an end fails
  // whichever code a case asks for.
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// The result is a plain path and not an owning object, so a directory stays usable after the
// string that named it has gone out of scope.
std::string TempDir() { return test_support::MakeTempDir("vnode-test"); }

// Turns the output of show into a map from field name to shown value. A line such as "  time
// 600" becomes m["time"] = "600"; the value keeps its inner blanks, its quotes and its doubled
// backslashes, so tests compare with the quoted form or undo it themselves.
std::map<std::string, std::string> ParseShow(const std::string& out) {
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Field lines are the ones indented by two blanks; headings and other text start further left
    // and are skipped.
    if (line.rfind("  ", 0) != 0) continue;
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    std::string rest;
    std::getline(ls, rest);
    // The padding between name and value varies with the length of the name, so it is cut at the
    // first character that is not a blank. A field line therefore has to carry a value after its
    // name.
    m[key] = rest.substr(rest.find_first_not_of(' '));
  }
  return m;
}

// Hidden files count as content too; "." and ".." alone do not. The directory must exist and be
// readable, so tests create it before the run they want to check.
bool DirEmpty(const std::string& d) {
  DIR* dir = opendir(d.c_str());
  int n = 0;
  while (auto* e = readdir(dir))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
  closedir(dir);
  return n == 0;
}

TEST(VireoNode, InitThenShowRoundTripsEveryField) {
  std::string dir = TempDir() + "/node";
  // A value for every field, none of them the default.
  std::vector<std::pair<std::string, std::string>> values = {{"door-dir", "C:\\BBS\\DOORS"},
                                                             {"capture-dir", "C:\\LOGS"},
                                                             {"irq", "5"},
                                                             {"vector", "$0D"},
                                                             {"base", "$2E8"},
                                                             {"port", "2"},
                                                             {"bar-fg", "14"},
                                                             {"bar-bg", "4"},
                                                             {"bar-paged-fg", "12"},
                                                             {"colour-lock", "1"},
                                                             {"name", "Jane Q. Caller"},
                                                             {"second-line", "From the lake shore"},
                                                             {"conference", "abcd"},
                                                             {"security", "200"},
                                                             {"uploads", "7"},
                                                             {"downloads", "12"},
                                                             {"upload-amount", "1234.5"},
                                                             {"download-amount", "99"},
                                                             {"time", "2147483647"},
                                                             {"chat-flag", "1"},
                                                             {"carrier-lost", "1"},
                                                             {"s-flag", "1"},
                                                             {"c-flag", "1"},
                                                             {"status-bar", "0"},
                                                             {"capture", "1"},
                                                             {"f-flag", "1"},
                                                             {"paged", "1"},
                                                             {"graphics", "ASC"},
                                                             {"local", "0"},
                                                             {"baud", "2400"}};
  // Each macro gets its own number in its text, "m1@X0F!" to "m20@X0F!", so two macros stored in
  // each other's place would be noticed.
  for (int k = 1; k <= 20; ++k) {
    const std::string n = std::to_string(k);
    values.push_back({"macro" + n, "m" + n + "@X0F!"});
  }
  std::string args = "init " + dir + " --node 7";
  // The single quotes keep the shell from changing the values: unquoted, "$2E8" would be expanded
  // as a parameter, backslashes would vanish and "Jane Q. Caller" would fall apart into three
  // words. No value may hold a single quote itself.
  for (auto& [k, v] : values) args += " --" + k + " '" + v + "'";
  Result r = VNode(args);
  ASSERT_EQ(r.code, 0) << r.out;

  auto cfg = ParseShow(VNode("show " + dir + "/CONFIG.7").out);
  // The record is not in the default DOORS here: --door-dir was C:\BBS\DOORS, and drive C: of the
  // node is the node directory itself, which makes it BBS/DOORS below dir. The 7 in both names is
  // the node number.
  auto info = ParseShow(VNode("show " + dir + "/BBS/DOORS/VRDOOR.7").out);
  for (auto& [k, v] : values) {
    // The fields are spread over two files. One that show lists for CONFIG.7 is taken from there;
    // the rest must be in the door record, and the assertion below names a field found in neither.
    auto& m = cfg.count(k) ? cfg : info;
    ASSERT_TRUE(m.count(k)) << k;
    std::string shown = m[k];
    // Text fields are shown in quotes and numbers without, so the quotes are taken off only when
    // there is one at the front and room for its partner at the end.
    if (shown.size() >= 2 && shown.front() == '"') shown = shown.substr(1, shown.size() - 2);
    std::string want = v;
    // Each doubled backslash is cut down to one: C:\\BBS\\DOORS as shown becomes C:\BBS\DOORS as
    // given. The search starts again from the front after each cut, so a value with two
    // backslashes in a row could not be compared this way.
    size_t pos;
    while ((pos = shown.find("\\\\")) != std::string::npos) shown.erase(pos, 1);
    EXPECT_EQ(shown, want) << k;
  }
  struct stat st;
  ASSERT_EQ(stat((dir + "/CONFIG.7").c_str(), &st), 0);
  // Both files have a fixed size however long the texts in them are: 10000 bytes for the
  // configuration and 1453 for the door record. Other tests plant files of exactly these sizes.
  EXPECT_EQ(st.st_size, 10000);
  ASSERT_EQ(stat((dir + "/BBS/DOORS/VRDOOR.7").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1453);
}

TEST(VireoNode, BadValuesAreRefusedBeforeAnythingIsWritten) {
  // Several numbers lie just past a limit: --security 256, --irq 16, --port 0 and 9, and --time
  // 2147483648, one more than the 2147483647 that the round trip above stores. Others have the
  // wrong form, such as "12x", or the wrong case, such as "ans" for ANS.
  const char* bad[] = {
      "--port 9",   "--port 0",   "--graphics ans",      "--irq 16",
      "--bar-bg 8", "--baud 109", "--security 256",      "--name 'a name that is far too long for the field'",
      "--local 2",  "--time 12x", "--time -5",           "--time 2147483648",
      "--node 0",   "--nosuch 1", "--door-dir D:\\DOORS"};
  for (const char* b : bad) {
    std::string dir = TempDir() + "/node";
    Result r = VNode("init " + dir + " " + b);
    EXPECT_EQ(r.code, 1) << b;
    EXPECT_NE(r.out.find("nothing was written"), std::string::npos) << b << ": " << r.out;
    // The message is only a claim; that the directory does not exist shows that checking came
    // before the first write.
    EXPECT_NE(access(dir.c_str(), F_OK), 0) << b;
  }
}

// A BBS directory: every node of the range beside the others, each
// record as the fields say, the template the same door record under its
// own name, and one page.ini.
TEST(VireoNode, InitWritesTheNodesOfARangeAndTheirTemplate) {
  const std::string dir = TempDir() + "/bbs";
  // Neither --time nor --name names a node, so the values have to reach all three records and the
  // template alike.
  Result r = VNode("init " + dir + " --nodes 3-5 --time 900 --name 'The Template'");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "nodes 3-5 written in " + dir + "\n");
  for (int n : {3, 4, 5}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(access((dir + "/CONFIG." + std::to_string(n)).c_str(), R_OK), 0);
    const std::string record = dir + "/DOORS/VRDOOR." + std::to_string(n);
    auto info = ParseShow(VNode("show " + record).out);
    EXPECT_EQ(info["time"], "900");
    EXPECT_EQ(info["name"], "\"The Template\"");
    // A record that equals the template in each field makes diff print "nothing changed".
    // Comparing every node with the same template also shows that the nodes equal one another.
    EXPECT_NE(VNode("diff " + record + " " + dir + "/DOORS/VRDOOR.TPL").out.find("  nothing changed\n"),
              std::string::npos);
  }
  // 2 and 6 are the neighbours of the range 3-5, where a bound that is off by one would leave a
  // file.
  for (int n : {2, 6}) EXPECT_NE(access((dir + "/CONFIG." + std::to_string(n)).c_str(), F_OK), 0) << n;
  EXPECT_EQ(access((dir + "/page.ini").c_str(), R_OK), 0);
}

TEST(VireoNode, DiffNamesTheChangedFields) {
  std::string dir = TempDir();
  // Neither init names a node number or a door directory, so both records end up as
  // DOORS/VRDOOR.1. The two nodes differ in --time and --paged alone.
  ASSERT_EQ(VNode("init " + dir + "/a --time 600").code, 0);
  ASSERT_EQ(VNode("init " + dir + "/b --time 431 --paged 1").code, 0);
  Result r = VNode("diff " + dir + "/a/DOORS/VRDOOR.1 " + dir + "/b/DOORS/VRDOOR.1");
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("time             600 -> 431"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("paged            0 -> 1"), std::string::npos) << r.out;
  // The name is the same in both records, so diff must not list it: changed fields are printed,
  // equal ones are left out.
  EXPECT_EQ(r.out.find("name"), std::string::npos) << r.out;
}

std::string Door32(const std::string& comm, const std::string& minutes, int lines = 11,
                   const std::string& baud = "38400") {
  std::vector<std::string> l = {comm, "0", baud, "Test BBS 1.0", "12", "Jane Real", "Janey", "50", minutes, "1", "3"};
  // A count below 11 cuts lines off the end, so Door32("0", "30", 9) loses the emulation and the
  // node number.
  l.resize(lines);
  std::string s;
  for (auto& x : l) s += x + "\r\n";
  return s;
}

std::string DoorSys(const std::string& secs, int lines = 52, const std::string& baud = "38400") {
  std::vector<std::string> l(52, "");
  l[0] = "COM0:";
  l[1] = baud;
  l[3] = "2";
  l[9] = "Jane Real";
  l[14] = "50";
  l[17] = secs;
  l[19] = "GR";
  l[35] = "Janey";
  l.resize(lines);
  std::string s;
  for (auto& x : l) s += x + "\r\n";
  return s;
}

TEST(VireoNode, MalformedDropFilesAreRefusedWithTheirLine) {
  // Two literals need care. "\x9b" is a string of its own because the "2" after it would otherwise
  // be read as part of the hex escape. The text with a NUL is given its length, 9, because a plain
  // literal would end after "30" and make a valid file. The expected texts are parts of the
  // message, and control bytes are expected there in escaped form, such as \x1B.
  struct Case {
    const char* cmd;
    std::string text;
    const char* expect;
  } cases[] = {
      {"door32", Door32("0", "30", 9), "has 9 lines; it must have 11"},
      {"door32", Door32("0", "thirty"), "line 9: the time left \"thirty\" is not a number"},
      {"door32", Door32("5", "30"), "line 1: unknown comm type \"5\""},
      {"doorsys", DoorSys("1800", 31), "has 31 lines; it must have 52"},
      {"doorsys", DoorSys("lots"), "line 18: the seconds left \"lots\" is not a number"},
      // What the file holds never drives the sysop's terminal.
      {"door32",
       Door32("\x1b]0;owned\x07\x9b"
              "2J",
              "30"),
       "line 1: unknown comm type \"\\x1B]0;owned\\x07\\x9B2J\" (0 local"},
      {"doorsys", DoorSys("\x7f\x1b[5m"), "line 18: the seconds left \"\\x7F\\x1B[5m\" is not a number"},
      // A number is digits and nothing else: not cut at a NUL, no other white space.
      {"door32", Door32("0", std::string("30\0 hours", 9)), "line 9: the time left \"30\\x00 hours\" is not a number"},
      {"doorsys", DoorSys("\v1800"), "line 18: the seconds left \"\\x0B1800\" is not a number"},
      // A rate the door's port cannot take is the drop file's fault, said as such.
      {"door32", Door32("0", "30", 11, "50"), "line 3: the baud rate \"50\" is not 0 or a rate from 110 to 115200"},
      {"doorsys", DoorSys("1800", 52, "109"), "line 2: the baud rate \"109\" is not 0 or a rate from 110 to 115200"},
      {"doorsys", DoorSys("1800", 52, "230400"), "line 2: the baud rate \"230400\" is not 0 or a rate from 110"},
  };
  for (const Case& c : cases) {
    std::string dir = TempDir();
    std::string tmp = dir + "/tmp";
    // The run gets an empty temporary directory of its own, so anything found in it afterwards was
    // left by this run and not by another program.
    mkdir(tmp.c_str(), 0700);
    std::ofstream(dir + "/DROP.SYS") << c.text;
    std::ofstream(dir + "/page.ini") << "";
    // /bin/true would end a run that went ahead with status 0, so the status 1 expected below has
    // to come from the refusal.
    Result r = VNode(std::string(c.cmd) + " " + dir + "/DROP.SYS /bin/true --pager-dir " + dir, "TMPDIR=" + tmp);
    EXPECT_EQ(r.code, 1) << c.expect;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
    EXPECT_TRUE(DirEmpty(tmp)) << "a temporary node was left behind";
  }
}

// DOS editors and BBS packages end a text file with Ctrl-Z: the drop file
// is then the same file without it, whether a line end comes before the
// Ctrl-Z or not, and whatever follows it. The door here reports the node it
// was given and the records it was given them in.
TEST(VireoNode, ADropFileEndingInCtrlZIsTheSameFileWithoutIt) {
  std::string dir = TempDir();
  std::string tmp = dir + "/tmp", run = dir + "/run";
  mkdir(tmp.c_str(), 0700);
  mkdir(run.c_str(), 0700);
  std::ofstream(dir + "/page.ini") << "";
  // The door prints checksums of both node files, read through drive Z:, the temporary node. Equal
  // output for two drop files thus means that the nodes made from them are equal byte for byte,
  // not just in the fields a door happens to show.
  std::ofstream(dir + "/door.sh") << "#!/bin/sh\necho \"node=$1\"\n"
                                     "cd \"$VIREO_DRIVE_Z\" && cksum \"CONFIG.$1\" \"DOORS/VRDOOR.$1\"\n";
  chmod((dir + "/door.sh").c_str(), 0755);
  struct Kind {
    const char* cmd;
    std::string text;
    const char* node;
  };
  const Kind kinds[] = {{"door32", Door32("0", "30"), "3"}, {"doorsys", DoorSys("1800"), "2"}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.cmd);
    // Writes the text as the drop file, runs the command and gives back the exit status and the
    // door's report as one string, for example "0: node=3" followed by the checksums, so a single
    // comparison covers both. It also checks after each run that the temporary node is gone.
    auto outcome = [&](const std::string& text) {
      std::ofstream(dir + "/DROP.SYS", std::ios::binary) << text;
      Result r = VNode(std::string(k.cmd) + " " + dir + "/DROP.SYS " + dir + "/door.sh --pager-dir " + dir,
                       "env -u VIREO_DRIVE_Z -u VIREO_CONSOLE TMPDIR=" + tmp + " XDG_RUNTIME_DIR=" + run);
      EXPECT_TRUE(DirEmpty(tmp));
      // From the door's report on (the node's console path is new each run).
      const size_t report = r.out.find("node=");
      // Without a report the whole output is returned, so a refusal shows its message in the
      // failed comparison.
      return std::to_string(r.code) + ": " + (report == std::string::npos ? r.out : r.out.substr(report));
    };
    const std::string plain = outcome(k.text);
    // This must hold before anything is compared: two runs that failed in the same way would also
    // give equal outcomes. rfind with position 0 tests whether the text starts with the expected
    // words.
    ASSERT_EQ(plain.rfind("0: node=" + std::string(k.node) + "\n", 0), 0u) << plain;
    // Takes off the two bytes CR LF of the last line.
    const std::string withoutLastLineEnd = k.text.substr(0, k.text.size() - 2);
    for (const std::string& file : {k.text, withoutLastLineEnd}) {
      // Each form of the file is compared with itself without Ctrl-Z, so the tests cover the byte
      // right after a line end and right after the last character of an unfinished line.
      const std::string alone = outcome(file);
      EXPECT_EQ(outcome(file + "\x1A"), alone);
      EXPECT_EQ(outcome(file + "\x1A" + "what a DOS copy left after the end\r\n"), alone);
    }
  }
}

TEST(VireoNode, LocalDropFileRunsTheDoorAndRemovesTheNode) {
  std::string dir = TempDir();
  std::string tmp = dir + "/tmp";
  mkdir(tmp.c_str(), 0700);
  std::ofstream(dir + "/DOOR32.SYS") << Door32("0", "30");
  std::ofstream(dir + "/page.ini") << "";
  // The door here just reports its argument and what it was given. The
  // temporary node is drive Z:; drive C: is the pager's directory, where
  // page.ini's C:\ tune paths are to be found.
  std::ofstream(dir + "/door.sh") << "#!/bin/sh\necho \"node=$1 system=$SYSTEM c=$VIREO_DRIVE_C cwd=$(pwd)\"\n"
                                     "od -An -tu1 -j368 -N4 \"$VIREO_DRIVE_Z/DOORS/VRDOOR.$1\"\n";
  chmod((dir + "/door.sh").c_str(), 0755);
  std::string run = dir + "/run";
  mkdir(run.c_str(), 0700);
  // env -u removes a drive or console setting that the shell running the tests may have, since
  // either would change what the door is told. XDG_RUNTIME_DIR points into the test's directory,
  // which fixes the path of the console socket expected below.
  Result r = VNode("door32 " + dir + "/DOOR32.SYS " + dir + "/door.sh --pager-dir " + dir,
                   "env -u VIREO_DRIVE_Z -u VIREO_CONSOLE TMPDIR=" + tmp + " XDG_RUNTIME_DIR=" + run);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("vireo-node door32: the door's console, to answer a page or chat: " + std::string(VNODE_BIN) +
                       " attach " + run + "/vireo/console-3.sock\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("node=3 system=Z:\\ c=" + dir + " cwd=" + dir + "\n"), std::string::npos) << r.out;
  // The drop file gives 30 minutes, 30 * 60 = 1800 seconds. 1800 = 7 * 256 + 8, so the lowest
  // byte, 8, comes first, then 7 and two zeros.
  EXPECT_NE(r.out.find("8   7   0   0"), std::string::npos) << "1800 seconds little-endian: " << r.out;
  EXPECT_TRUE(DirEmpty(tmp));
}

}  // namespace

namespace {

// Puts end after each line, the last one included. An end of "\n" gives the same file with bare LF
// line ends, and no lines at all give an empty file.
std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string s;
  for (const std::string& l : lines) s += l + end;
  return s;
}

// page.ini of a node with its demo tunes: three operators whose handles and
// descriptions fit every program's box.
std::vector<std::string> GoodIni() {
  return {"vireo",
          "30",
          "3",
          "Sysop",
          "Runs the place",
          "C:\\TUNES\\TUNE1.HSC",
          "Co-Sysop",
          "@X0EFiles",
          "TUNES\\tune2.hsc",
          "Tech",
          "Doors",
          "c:/tunes/TUNE3.HSC",
          "",
          "",
          "",
          "",
          "",
          ""};
}

// line counts from 1, as the program's messages do, and must lie within the file. The list is
// taken by value, so calls can be nested to change several lines while GoodIni stays as it is.
std::vector<std::string> With(std::vector<std::string> ini, size_t line, const std::string& value) {
  ini[line - 1] = value;
  return ini;
}

TEST(VireoNodeCheck, SaysWhatInPageIniWillNotWork) {
  // The handle is 14 columns wide: it fits the 14 of pager1 and pager2 and misses the 13 of pager3
  // by one. The description of 29 is one more than the 28 that pager3 has with three operators.
  // Cases that put a colour code in front expect the same widths, since codes take no column.
  const std::string handle14 = "Fourteen chars", desc29 = std::string(29, 'd');
  struct Case {
    const char* name;
    std::string ini;
    std::string args;  // after DIR
    int code;
    std::vector<std::string> say;  // in the output, in this order
    // Texts that must not appear, which shows that a fault is not blamed on the wrong line or
    // program. "pager1 (" with its bracket is the form used in the list of boxes that are too
    // narrow.
    std::vector<std::string> notSay;
  } cases[] = {
      {"all well", Lines(GoodIni()), "", 0, {"all is well for pager1, pager2 and pager3"}, {"line"}},
      {"LF line ends",
       Lines(GoodIni(), "\n"),
       "",
       1,
       {"its lines end in LF alone, without CR", "draws no menu", "1 thing will not work"},
       {"operator count"}},
      {"one LF line end",
       Lines(GoodIni()).replace(Lines(GoodIni()).find("Sysop\r\n"), 7, "Sysop\n"),
       "",
       1,
       {"page.ini line 4: it ends in LF alone"},
       {"line 5"}},
      {"count with a blank",
       Lines(With(GoodIni(), 3, "3 ")),
       "",
       1,
       {"line 3: the operator count is \"3 \"; it must be exactly 1 to 5"},
       {"tune"}},
      {"count 03", Lines(With(GoodIni(), 3, "03")), "", 1, {"the operator count is \"03\""}, {}},
      {"count 6", Lines(With(GoodIni(), 3, "6")), "", 1, {"the operator count is \"6\""}, {}},
      {"empty file", "", "", 1, {"the operator count is \"\""}, {}},
      {"missing tune",
       Lines(With(GoodIni(), 9, "C:\\TUNES\\NONE.HSC")),
       "",
       1,
       {"line 9: operator 2's tune \"C:\\TUNES\\NONE.HSC\" is not found (there is no ", "/TUNES/NONE.HSC)",
        "that page will be silent"},
       {}},
      {"missing directory",
       Lines(With(GoodIni(), 6, "C:\\SOUNDS\\TUNE1.HSC")),
       "",
       1,
       {"operator 1's tune", "/SOUNDS)"},
       {}},
      {"unmapped drive",
       Lines(With(GoodIni(), 12, "Q:\\TUNE3.HSC")),
       "",
       1,
       {"line 12: operator 3's tune \"Q:\\TUNE3.HSC\" is on drive Q:, which is not mapped (VIREO_DRIVE_Q is not set)"},
       {}},
      {"no tune", Lines(With(GoodIni(), 6, "")), "", 1, {"line 6: operator 1's tune has no tune file"}, {}},
      {"tunes past the count are not looked at",
       Lines(With(With(GoodIni(), 3, "2"), 12, "C:\\NONE.HSC")),
       "",
       0,
       {"all is well"},
       {}},
      {"handle too wide for pager3 only",
       Lines(With(GoodIni(), 7, "@X0E" + handle14)),
       "",
       1,
       {"line 7: operator 2's handle \"@X0EFourteen chars\" is 14 columns wide, wider than its field in the box of "
        "pager3 (13 columns) (colour codes take none)"},
       {"pager1 ("}},
      {"handle too wide everywhere",
       Lines(With(GoodIni(), 7, handle14 + "!")),
       "",
       1,
       {"is 15 columns wide, wider than its field in the box of pager1 (14 columns), pager2 (14 columns) and pager3 "
        "(13 columns)"},
       {}},
      {"measured against the program named",
       Lines(With(GoodIni(), 7, handle14)),
       "pager1",
       0,
       {"all is well for pager1"},
       {}},
      {"the program named", Lines(With(GoodIni(), 7, handle14)), "pager3", 1, {"pager3 (13 columns)"}, {"pager1"}},
      {"description too wide",
       Lines(With(GoodIni(), 5, desc29)),
       "",
       1,
       {"line 5: operator 1's description",
        "is 29 columns wide, wider than its field in the box of pager3 (28 "
        "columns) with 3 operators"},
       {"pager1 ("}},
      {"descriptions have less room with two operators",
       Lines(With(With(GoodIni(), 3, "2"), 5, "@X0B" + desc29)),
       "",
       1,
       {"pager1 (26 columns), pager2 (26 columns) and pager3 (25 columns) with 2 operators"},
       {}},
      {"password too long to type",
       Lines(With(GoodIni(), 1, "thirteen char")),
       "",
       1,
       {"line 1: the password is 13 characters long, but the prompt takes at most 12"},
       {}},
      {"seconds with a blank",
       Lines(With(GoodIni(), 2, "30 ")),
       "",
       1,
       {"line 2: the seconds a page lasts, \"30 \", count as no second at all"},
       {}},
      {"seconds past 255", Lines(With(GoodIni(), 2, "300")), "", 1, {"a page of 300 seconds lasts 44 seconds"}, {}},
      {"hexadecimal seconds", Lines(With(GoodIni(), 2, "$1E")), "", 0, {"all is well"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = TempDir();
    // init supplies the tunes TUNE1 to TUNE3 that GoodIni names; without them the cases expected
    // to be well would report silent pages. Only page.ini is then replaced.
    ASSERT_EQ(VNode("init " + dir + "/node").code, 0);
    std::ofstream(dir + "/node/page.ini", std::ios::binary) << c.ini;
    // Drive Q: has to be unmapped for one case, so a mapping from the surrounding environment is
    // removed.
    Result r = VNode("check " + dir + "/node " + c.args, "env -u VIREO_DRIVE_Q");
    EXPECT_EQ(r.code, c.code) << r.out;
    // The search goes on behind the last phrase found, which enforces the order of say. A phrase
    // that is not found leaves the position alone, so the ones after it are still looked for.
    size_t at = 0;
    for (const std::string& s : c.say) {
      size_t found = r.out.find(s, at);
      EXPECT_NE(found, std::string::npos) << "not said (in order): " << s << "\n" << r.out;
      if (found != std::string::npos) at = found + s.size();
    }
    for (const std::string& s : c.notSay) EXPECT_EQ(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  }
}

TEST(VireoNodeCheck, ANodeWithoutPageIniOrAWrongUseIsSaidSo) {
  std::string dir = TempDir();
  // Status 1 means that check ran and found something that will not work. Status 2, expected for
  // the two calls below, means that the command line itself was wrong.
  Result none = VNode("check " + dir);
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.out.find("page.ini: there is none in " + dir + "; the door stops with \"Runtime error 002\""),
            std::string::npos)
      << none.out;
  EXPECT_EQ(VNode("check").code, 2);
  Result wrong = VNode("check " + dir + " pager9");
  EXPECT_EQ(wrong.code, 2);
  EXPECT_NE(wrong.out.find("\"pager9\" is not pager1, pager2 or pager3"), std::string::npos) << wrong.out;
}

// What the door refuses to read, check names and refuses too, at once and
// without reading it in (a 300 MB file once cost check twice its size).
TEST(VireoNodeCheck, APageIniTheDoorWillNotReadIsSaidSo) {
  struct Case {
    const char* what;
    // Makes the unusual page.ini at the path and returns 0 on success, as the system calls it uses
    // do, so that the loop can stop the test when the case could not be set up.
    std::function<int(const char* path)> make;
    std::string say;
  };
  const Case cases[] = {
      {"a FIFO", [](const char* p) { return mkfifo(p, 0600); }, "a FIFO, not a regular file"},
      {"a link to /dev/zero", [](const char* p) { return symlink("/dev/zero", p); },
       "a character device, not a regular file"},
      {"300 MB (sparse)",
       [](const char* p) {
         std::ofstream(p) << "vireo\r\n";
         // truncate lengthens the file to 300,000,000 bytes without writing them, so on most file
         // systems the case takes hardly any disk space.
         return truncate(p, 300'000'000);
       },
       "300000000 bytes, more than the 65536 a text file may hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = TempDir();
    ASSERT_EQ(c.make((dir + "/page.ini").c_str()), 0);
    // Under a time limit: a check that waits on the FIFO is a failure, not a hang.
    Result r = VNode("check " + dir, "timeout 20");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("page.ini: " + c.say + " (" + dir +
                         "/page.ini); the door stops with \"Runtime error 005\" "
                         "before it draws anything\n"),
              std::string::npos)
        << r.out;
    // Removing by name takes away the FIFO or the link itself and does not touch /dev/zero behind
    // the link. The directory is then empty, as rmdir requires.
    std::remove((dir + "/page.ini").c_str());
    rmdir(dir.c_str());
  }
}

// init writes the sample and check measures it, so a sample text made too long, or a box made
// narrower, fails here.
TEST(VireoNodeCheck, TheSamplePageIniFitsEveryBox) {
  std::string dir = TempDir();
  ASSERT_EQ(VNode("init " + dir + "/node").code, 0);
  Result r = VNode("check " + dir + "/node");
  EXPECT_EQ(r.code, 0) << r.out;
}

}  // namespace

namespace {

// The commands that start a door say what in page.ini will not work before
// the door starts, and start it all the same: the door does as page.ini says.
TEST(VireoNodeCheck, RunAndTheDropFileCommandsWarnBeforeTheDoorStarts) {
  std::string dir = TempDir();
  ASSERT_EQ(VNode("init " + dir + "/node --local 1").code, 0);
  // The blank after the 3 is the fault: the operator count must be exactly one digit, so "3 " is
  // warned about.
  std::ofstream(dir + "/node/page.ini", std::ios::binary) << Lines(With(GoodIni(), 3, "3 "), "\r\n");
  std::ofstream(dir + "/DOOR32.SYS") << Door32("0", "30");
  std::ofstream(dir + "/DOOR.SYS") << DoorSys("1800");
  std::ofstream(dir + "/pager1") << "#!/bin/sh\necho the door started\n";
  chmod((dir + "/pager1").c_str(), 0755);
  std::string tmp = dir + "/tmp", run = dir + "/run";
  mkdir(tmp.c_str(), 0700);
  mkdir(run.c_str(), 0700);
  // run takes page.ini from the node it is given. The drop-file commands make a temporary node, so
  // --pager-dir has to lead them to the same spoiled page.ini.
  const std::string tail = dir + "/pager1 --pager-dir " + dir + "/node";
  const std::pair<std::string, std::string> runs[] = {
      {"run", "run " + dir + "/node " + dir + "/pager1"},
      {"door32", "door32 " + dir + "/DOOR32.SYS " + tail},
      {"doorsys", "doorsys " + dir + "/DOOR.SYS " + tail},
  };
  for (const auto& [cmd, args] : runs) {
    SCOPED_TRACE(cmd);
    Result r = VNode(args, "TMPDIR=" + tmp + " XDG_RUNTIME_DIR=" + run);
    EXPECT_EQ(r.code, 0) << r.out;
    const size_t warned = r.out.find("vireo-node " + cmd + ": page.ini line 3: the operator count is \"3 \"");
    EXPECT_NE(warned, std::string::npos) << r.out;
    // The warning and the door's own output come through one pipe, so the smaller position is the
    // text that was written first.
    EXPECT_LT(warned, r.out.find("the door started")) << r.out;
  }
  EXPECT_TRUE(DirEmpty(tmp));
}

}  // namespace

namespace {

TEST(VireoNodeRun, RefusesAListenPortOutsideTheRange) {
  std::string dir = TempDir();
  ASSERT_EQ(VNode("init " + dir + "/node").code, 0);
  // 65536 is the first number past the range. The others are a negative number, nothing after the
  // colon, digits with a letter behind them, a word without any port, and an IPv6 address in
  // brackets with a port that is too large. Port 0 is allowed and is left out.
  for (const char* where : {"127.0.0.1:99999", "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:", "127.0.0.1:23x",
                            "telnet", "[::1]:123456"}) {
    SCOPED_TRACE(where);
    Result r = VNode("run " + dir + "/node /bin/true --listen " + std::string(where));
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("is not a number from 1 to 65535 (or 0 for any free port)"), std::string::npos) << r.out;
    // The refusal has to come before the program listens, since a run that got as far as waiting
    // would not end by itself.
    EXPECT_EQ(r.out.find("waiting for a telnet caller"), std::string::npos) << r.out;
  }
}

// A local node given a caller's line in the environment runs locally, and
// says that the line is left alone.
TEST(VireoNodeRun, SaysWhenTheLocalFlagLeavesTheCallersLineUnused) {
  for (const char* local : {"1", "0"}) {
    SCOPED_TRACE(std::string("local flag ") + local);
    std::string dir = TempDir();
    ASSERT_EQ(VNode("init " + dir + "/node --local " + std::string(local)).code, 0);
    Result r = VNode("run " + dir + "/node /bin/true", "VIREO_COM1=null");
    EXPECT_EQ(r.code, 0) << r.out;
    const bool said = r.out.find(
                          "vireo-node run: the node's local flag is set, so the door runs locally and leaves "
                          "the caller's line VIREO_COM1=null alone") != std::string::npos;
    // The comparison works both ways: with the flag at 1 the remark must be there, and with it at
    // 0 it must be absent, because the line is then in use.
    EXPECT_EQ(said, std::string(local) == "1") << r.out;
  }
}

}  // namespace

namespace {

// A door that only leaves a mark that it ran, and says which lines it got.
std::string MarkingDoor(const std::string& dir) {
  std::string door = dir + "/door.sh";
  // The file "ran" shows that the door was started even if its output were lost, and its absence
  // shows that a refusal came in time. The output names both COM ports, so a line put on the wrong
  // one is seen.
  std::ofstream(door) << "#!/bin/sh\ntouch '" << dir << "/ran'\necho \"com1=[$VIREO_COM1] com2=[$VIREO_COM2]\"\n";
  chmod(door.c_str(), 0755);
  return door;
}

// vireo-node in DIR with no terminal and no input; a command that would run
// for good where it should have refused is stopped by the deadline instead.
Result Refused(const std::string& args, const std::string& dir) {
  // Tests that call this more than once with the same dir find both directories there already;
  // mkdir then fails and changes nothing, so its result is not looked at.
  mkdir((dir + "/tmp").c_str(), 0700);
  mkdir((dir + "/run").c_str(), 0700);
  // The cd makes relative names in args, such as "new", land in dir, where the test can look for
  // them. Temporary nodes and consoles go to dir/tmp and dir/run for the same reason. timeout ends
  // with 124 if it has to step in, a status no case expects.
  const std::string cmd =
      "cd '" + dir + "' && env -u VIREO_CONSOLE VIREO_AUDIO=none VIREO_CLOCK_RATE=2000 TMPDIR=" + dir +
      "/tmp XDG_RUNTIME_DIR=" + dir + "/run timeout 60 " + VNODE_BIN + " " + args + " </dev/null 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// The words of a case replaced, once each, by what they stand for.
std::string Expand(const std::string& text, const std::vector<std::pair<std::string, std::string>>& words) {
  std::string out;
  // The text is walked from left to right and what is put in is not searched again, so a path that
  // happens to contain DROP or NODE stays whole. With NODE standing for /t/node, "show
  // NODE/CONFIG.1" becomes "show /t/node/CONFIG.1". At one place the first word of the list that
  // fits wins. A word must not be empty, as i would then never move on.
  for (size_t i = 0; i < text.size();) {
    auto w = words.begin();
    while (w != words.end() && text.compare(i, w->first.size(), w->first) != 0) ++w;
    if (w == words.end()) {
      out += text[i++];
    } else {
      out += w->second;
      i += w->first.size();
    }
  }
  return out;
}

TEST(VireoNodeOptions, AWrongOptionIsRefusedNamingTheCommandAndTheOption) {
  // says is compared as the complete output, so a second message or a stray warning fails a case
  // as much as a wrong one. A wrong command line gives status 1, but 2 from check, where 1 means a
  // fault in page.ini; demo gives 2 when it has no terminal to play on.
  struct Case {
    std::string args;  // NODE stands for the node, DROP for a local DOOR32.SYS, DOOR for a door
    int code;
    std::string says;  // the whole line
  } cases[] = {
      {"init new --nosuch 1", 1, "vireo-node init: unknown option --nosuch (see vireo-node help); nothing was written"},
      {"init new --node", 1, "vireo-node init: option --node needs a value (N); nothing was written"},
      {"init new --name", 1, "vireo-node init: option --name needs a value; nothing was written"},
      {"init new --no-samples=1", 1, "vireo-node init: option --no-samples takes no value; nothing was written"},
      {"init new --bar-fg=16", 1, "vireo-node init: --bar-fg must be a whole number from 0 to 15; nothing was written"},
      {"init new other", 1, "vireo-node init: unexpected argument \"other\"; nothing was written"},
      // An allowance to start with is none or more; the range is said.
      {"init new --time -5", 1,
       "vireo-node init: --time must be a whole number of seconds from 0 to 2147483647; nothing was written"},
      {"init new --time=-1", 1,
       "vireo-node init: --time must be a whole number of seconds from 0 to 2147483647; nothing was written"},
      // A node directory that is a file is said to be one.
      {"init DROP", 1, "vireo-node init: DROP is a file, not a directory; nothing was written"},
      // Only the option named: a longer name is another option.
      {"run NODE DOOR --listener 127.0.0.1:0", 1, "vireo-node run: unknown option --listener (see vireo-node help)"},
      {"run NODE DOOR --nodes 1", 1, "vireo-node run: unknown option --nodes (see vireo-node help)"},
      {"run NODE DOOR --hangup-after", 1, "vireo-node run: option --hangup-after needs a value (SECONDS)"},
      {"run NODE DOOR --hangup-after 1m", 1,
       "vireo-node run: --hangup-after must be a whole number of seconds from 0 to 86400"},
      {"run NODE DOOR --node=256", 1, "vireo-node run: --node must be a number from 1 to 255"},
      {"run NODE DOOR --keep", 1, "vireo-node run: unknown option --keep (see vireo-node help)"},
      {"demo --nosuch", 1, "vireo-node demo: unknown option --nosuch (see vireo-node help)"},
      {"demo pager9", 1, "vireo-node demo: \"pager9\" is not pager1, pager2 or pager3"},
      {"check NODE --nosuch", 2, "vireo-node check: unknown option --nosuch (see vireo-node help)"},
      {"check NODE pager1 pager2", 2, "vireo-node check: unexpected argument \"pager2\""},
      {"attach --node", 1, "vireo-node attach: option --node needs a value (N)"},
      {"attach --node three", 1, "vireo-node attach: --node must be a number from 1 to 255"},
      {"watch --nosuch", 1, "vireo-node watch: unknown option --nosuch (see vireo-node help)"},
      {"watch NODE NODE", 1, "vireo-node watch: unexpected argument \"NODE\""},
      // A directory that cannot be watched is said at once, and watching is
      // not claimed.
      {"watch /no/such/dir", 1, "vireo-node watch: cannot read /no/such/dir: No such file or directory"},
      {"watch DROP", 1, "vireo-node watch: cannot read DROP: Not a directory"},
      // No terminal to play the demo on: a refusal with the ways to go on.
      {"demo", 2,
       "vireo-node demo: the door would run headless here (standard output is not a terminal) and no key would "
       "reach it; run the demo in a terminal that shows it (TERM=xterm-256color, say), or make a node with "
       "vireo-node init DIR, start the door with vireo-node run DIR pager1 and answer it from another terminal "
       "with vireo-node attach --node 1 DIR"},
      {"show NODE/CONFIG.1 --nosuch", 1, "vireo-node show: unknown option --nosuch (see vireo-node help)"},
      {"door32 DROP DOOR --pager-dir", 1,
       "vireo-node door32: option --pager-dir needs a value (DIR); the door was not started"},
      // The node number is the drop file's: another would be a node the
      // door is not started for.
      {"door32 DROP DOOR --node 5", 1,
       "vireo-node door32: unknown option --node (see vireo-node help); the door was not started"},
      {"door32 DROP DOOR --bar-fg 16", 1,
       "vireo-node door32: --bar-fg must be a whole number from 0 to 15; the door was not started"},
      {"door32 DROP DOOR --time -60", 1,
       "vireo-node door32: --time must be a whole number of seconds from 0 to 2147483647; the door was not started"},
      {"doorsys DROP DOOR --keep=yes", 1, "vireo-node doorsys: option --keep takes no value; the door was not started"},
      {"doorsys DROP DOOR --com 9", 1, "vireo-node doorsys: --com must be 1 to 8; the door was not started"},
      {"serve --web 8080", 1,
       "vireo-node serve: --web must be HOST:PORT ([ADDRESS]:PORT for IPv6), the port 1 to 65535 (0: any free one)"},
      {"serve --node-dir", 1, "vireo-node serve: option --node-dir needs a value (DIR)"},
      {"serve --on-page", 1, "vireo-node serve: option --on-page needs CMD ARG..."},
      {"serve --on-page=notify", 1,
       "vireo-node serve: option --on-page takes what follows it, not a value after \"=\""},
      // One operand: the BBS directory of the door server, which needs a
      // door and a listener; the options of its callers need it.
      {"serve NODE NODE", 1, "vireo-node serve: unexpected argument \"NODE\""},
      {"serve NODE", 1, "vireo-node serve: BBSDIR needs the door its callers get (--door pager1)"},
      {"serve NODE --door DOOR", 1,
       "vireo-node serve: BBSDIR needs somewhere to take callers (--telnet, --rlogin or --ssh HOST:PORT)"},
      {"serve --telnet 127.0.0.1:0", 1,
       "vireo-node serve: --door, --telnet, --rlogin, --ssh and --nodes are for the callers of a BBS directory "
       "(serve BBSDIR ...)"},
      {"serve NODE --door DOOR --telnet 2323", 1,
       "vireo-node serve: --telnet must be HOST:PORT ([ADDRESS]:PORT for IPv6), the port 0 to 65535"},
      {"serve NODE --door DOOR --rlogin ::1:513", 1,
       "vireo-node serve: --rlogin must be HOST:PORT ([ADDRESS]:PORT for IPv6), the port 0 to 65535"},
      {"serve NODE --door DOOR --telnet 127.0.0.1:0 --nodes 3-1", 1,
       "vireo-node serve: --nodes must be N or A-B, node numbers from 1 to 255, A not above B"},
      {"serve NODE --door DOOR --telnet 127.0.0.1:0 --max-per-address -1", 1,
       "vireo-node serve: --max-per-address must be a whole number from 0 to 999999"},
      {"serve NODE --door DOOR --telnet 127.0.0.1:0 --ssh-users FILE", 1,
       "vireo-node serve: --ssh-users is for the callers of --ssh"},
      {"init new --nodes 0-4", 1,
       "vireo-node init: --nodes must be N or A-B, node numbers from 1 to 255, A not above B; nothing was written"},
      {"init new --node 2 --nodes 1-2", 1,
       "vireo-node init: --node and --nodes do not go together; nothing was written"},
      // The web console's refusals, each one line before anything is served.
      {"serve --web 0.0.0.0:0 --state-dir NODE/state", 1,
       "vireo-node serve: web console: 0.0.0.0:0 is reachable from other machines: give --tls-cert and --tls-key, or "
       "--behind-proxy for a TLS proxy on this machine"},
      {"serve --web 127.0.0.1:0 --tls-cert NODE/cert.pem --state-dir NODE/state", 1,
       "vireo-node serve: web console: HTTPS needs both --tls-cert and --tls-key"},
      {"serve --web 127.0.0.1:0 --tls-cert NODE/cert.pem --tls-key NODE/key.pem --behind-proxy --state-dir NODE/state",
       1,
       "vireo-node serve: web console: --behind-proxy is for a console whose proxy does the TLS: give it or "
       "--tls-cert, not both"},
      {"serve --web 127.0.0.1:0 --tls-cert NODE/cert.pem --tls-key NODE/key.pem --state-dir NODE/state", 1,
       "vireo-node serve: web console: cannot read the certificate NODE/cert.pem: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string dir = TempDir();
    ASSERT_EQ(VNode("init " + dir + "/node").code, 0);
    std::ofstream(dir + "/DROP") << Door32("0", "30");
    std::ofstream(dir + "/page.ini") << "";  // all a drop-file run needs to go ahead
    // Both the arguments and the expected message go through this list, so the message must name
    // the very paths the command was given. Building the list also writes the door script.
    const std::vector<std::pair<std::string, std::string>> words = {
        {"DROP", dir + "/DROP"}, {"DOOR", MarkingDoor(dir)}, {"NODE", dir + "/node"}};
    const Result r = Refused(Expand(c.args, words), dir);
    EXPECT_EQ(r.code, c.code) << r.out;
    // The output has to be this one line and nothing else, its line end included.
    EXPECT_EQ(r.out, Expand(c.says, words) + "\n");
    EXPECT_NE(access((dir + "/ran").c_str(), F_OK), 0) << "the door ran";
    // "new" is the directory the init cases name; Refused runs in dir, so it would appear here.
    EXPECT_NE(access((dir + "/new").c_str(), F_OK), 0) << "a node was written";
    EXPECT_TRUE(DirEmpty(dir + "/tmp")) << "a temporary node was made";
  }
}

// Too few operands: the command's usage line, with the status of a wrong
// command line.
TEST(VireoNodeOptions, MissingOperandsGetTheCommandsUsage) {
  const std::string dir = TempDir();
  // NODE, DROP and A are not replaced here and name nothing that exists. The usage line has to
  // come from counting the operands, before any of them is opened.
  const std::pair<std::string, int> cases[] = {{"init", 1},   {"init --node 2", 1}, {"show", 1},
                                               {"diff A", 1}, {"run NODE", 1},      {"check", 2},
                                               {"attach", 1}, {"door32 DROP", 1},   {"doorsys", 1}};
  for (const auto& [args, code] : cases) {
    SCOPED_TRACE(args);
    const Result r = Refused(args, dir);
    EXPECT_EQ(r.code, code) << r.out;
    // For a command alone find returns npos, and substr(0, npos) gives the whole text; "init
    // --node 2" gives "init".
    const std::string cmd = args.substr(0, args.find(' '));
    EXPECT_EQ(r.out.rfind("usage: vireo-node " + cmd + " ", 0), 0u) << r.out;
  }
}

TEST(VireoNodeOptions, AValueAfterAnEqualsSignIsTheSameAsOneAfterTheOption) {
  const std::string dir = TempDir();
  // init: --node and the fields.
  for (const char* form : {"--node 7 --time 431", "--node=7 --time=431", "--time=99 --node 7 --time 431"}) {
    SCOPED_TRACE(form);
    const std::string node = TempDir() + "/node";
    ASSERT_EQ(VNode("init " + node + " " + std::string(form)).code, 0);
    EXPECT_EQ(ParseShow(VNode("show " + node + "/DOORS/VRDOOR.7").out)["time"], "431");
  }
  // A value is taken as it is, even one that looks like an option; "--"
  // ends the options.
  const std::string node = dir + "/node";
  // The first --no-samples is the value of --name and the second, at the end, is the option. The
  // missing page.ini below shows that the last one was still taken as an option.
  ASSERT_EQ(VNode("init " + node + " --name --no-samples --second-line=--keep --no-samples").code, 0);
  auto info = ParseShow(VNode("show -- " + node + "/DOORS/VRDOOR.1").out);
  EXPECT_EQ(info["name"], "\"--no-samples\"");
  EXPECT_EQ(info["second-line"], "\"--keep\"");
  EXPECT_NE(access((node + "/page.ini").c_str(), F_OK), 0) << "--no-samples was not taken";
  // Behind "--" a word with dashes is an operand, so show tries to open it as a file and complains
  // of that, not of an unknown option.
  Result odd = VNode("show -- --not-an-option");
  EXPECT_EQ(odd.code, 1);
  EXPECT_EQ(odd.out, "vireo-node: cannot read --not-an-option: No such file or directory\n");

  // door32: a serial caller's line on the COM port asked for.
  std::ofstream(dir + "/DOOR32.SYS") << Door32("1", "30");
  std::ofstream(dir + "/page.ini") << "";
  const std::string door = MarkingDoor(dir);
  for (const std::string& form : {"--com 2 --pager-dir " + dir, "--com=2 --pager-dir=" + dir}) {
    SCOPED_TRACE(form);
    Result r = Refused("door32 " + dir + "/DOOR32.SYS " + door + " " + form, dir);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("com1=[] com2=[fd:3]\n"), std::string::npos) << r.out;
  }
}

// A write that fails once the node is being written does not claim that
// nothing was.
TEST(VireoNodeOptions, InitSaysWhenANodeIsLeftIncomplete) {
  const std::string dir = TempDir();
  mkdir((dir + "/node").c_str(), 0755);
  // A plain file under the name DOORS makes creating anything below it fail with "Not a
  // directory". The configuration goes straight into the node directory and can still be written,
  // so init stops halfway.
  std::ofstream(dir + "/node/DOORS") << "a file where the door directory goes";
  Result r = VNode("init " + dir + "/node");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "vireo-node init: cannot create " + dir + "/node/DOORS/VRDOOR.1.new: Not a directory; the node in " +
                       dir + "/node is not complete\n");
  // CONFIG.1 being there is what makes "nothing was written" untrue in this case, and why the
  // message speaks of a node that is not complete.
  EXPECT_EQ(access((dir + "/node/CONFIG.1").c_str(), F_OK), 0);
}

// Help lists each command's options with what they do, and the usage line
// of each command names all of them.
TEST(VireoNodeOptions, HelpNamesEveryOptionInItsCommandsUsage) {
  const Result r = VNode("help");
  ASSERT_EQ(r.code, 0);
  std::map<std::string, std::string> usage;  // command -> its usage line(s)
  std::map<std::string, std::vector<std::string>> options;
  std::istringstream in(r.out);
  std::string line, last;
  std::vector<std::string> listing;  // the commands whose options are being listed
  // Reads the help text with two pieces of state: last is the command whose usage line was seen
  // last, and listing holds the commands of the options heading being read. A usage line sets
  // last, and deeply indented lines after it are added to the same usage. An options heading
  // clears last, so that indented text in the option lists is not taken for usage.
  while (std::getline(in, line)) {
    if (line.rfind("  vireo-node ", 0) == 0) {
      // "  vireo-node " is 13 characters long, so the command's name runs from 13 to the next
      // blank, or to the end of the line if there is none.
      last = line.substr(13, line.find(' ', 13) - 13);
      usage[last] = line;
    } else if (line.rfind("                      ", 0) == 0 && !last.empty()) {
      usage[last] += line;
    } else if (line.rfind("options of ", 0) == 0) {
      last.clear();
      listing.clear();
      // "options of " takes 11 characters and the last character of the heading is dropped too,
      // hence size - 12. A heading may name several commands; "and" between them is skipped, and a
      // comma would remain part of a name.
      std::istringstream names(line.substr(11, line.size() - 12));
      for (std::string w; names >> w;)
        if (w != "and") listing.push_back(w);
    } else if (line.rfind("  --", 0) == 0 && !listing.empty()) {
      // The option's name starts behind the two blanks and ends at the next one, so "  --node N"
      // gives "--node". It counts for each command of the heading.
      for (const std::string& cmd : listing) options[cmd].push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (line.empty() || line.rfind("fields", 0) == 0) {
      listing.clear();
    }
  }
  // Without this check a change in the layout of the help text could leave options empty, and the
  // loop below would pass without having compared anything.
  for (const char* cmd : {"init", "run", "demo", "attach", "door32", "doorsys"})
    EXPECT_FALSE(options[cmd].empty()) << cmd << " lists no options\n" << r.out;
  for (const auto& [cmd, opts] : options)
    for (const std::string& o : opts) EXPECT_NE(usage[cmd].find(o), std::string::npos) << cmd << " " << o;
}

}  // namespace

namespace {

// A node directory already holding the sysop's own files keeps them: init
// writes only what is missing and says what it kept; --force replaces.
TEST(VireoNodeInit, KeepsTheSysopsFilesAndSaysSoUnlessForced) {
  const std::string dir = TempDir() + "/node";
  ASSERT_EQ(VNode("init " + dir + " --node 3").code, 0);
  // The sample files are kept in memory before they are replaced, so the end of the test can tell
  // that --force brought the same contents back.
  const std::string sample = test_support::ReadFile(dir + "/page.ini"),
                    tune1 = test_support::ReadFile(dir + "/TUNES/TUNE1.HSC"),
                    tune2 = test_support::ReadFile(dir + "/TUNES/TUNE2.HSC");
  ASSERT_NE(sample, "");
  ASSERT_NE(tune1, "");
  // The contents are ones init would not write, so a file that was written over cannot pass for a
  // kept one. The first two have the sizes of real records, 10000 and 1453 bytes.
  const std::map<std::string, std::string> own = {{"CONFIG.3", std::string(10000, 'c')},
                                                  {"DOORS/VRDOOR.3", std::string(1453, 'v')},
                                                  {"page.ini", "secret\r\n30\r\n1\r\nMe\r\nMine\r\nC:\\MY.HSC\r\n"},
                                                  {"TUNES/TUNE1.HSC", "my tune"},
                                                  {"TUNES/TUNE3.HSC", "another"}};
  for (const auto& [file, text] : own) std::ofstream(dir + "/" + file, std::ios::binary) << text;
  // With one tune gone, init has one file to write among five to keep. It must restore TUNE2 and
  // say "node written" with files kept.
  ASSERT_EQ(unlink((dir + "/TUNES/TUNE2.HSC").c_str()), 0);

  Result r = VNode("init " + dir + " --node 3 --time 5");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out,
            "kept your CONFIG.3\nkept your DOORS/VRDOOR.3\nkept your page.ini\nkept your TUNES/TUNE1.HSC\n"
            "kept your TUNES/TUNE3.HSC\nnode written in " +
                dir + ", with your files kept (--force writes over them)\n");
  for (const auto& [file, text] : own) EXPECT_EQ(test_support::ReadFile(dir + "/" + file), text) << file;
  EXPECT_EQ(test_support::ReadFile(dir + "/TUNES/TUNE2.HSC"), tune2) << "the missing tune is written";

  // Now nothing is lacking, TUNE2 having been restored by the run before. The list therefore names
  // all six files and the last line changes to "nothing written".
  r = VNode("init " + dir + " --node 3");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out,
            "kept your CONFIG.3\nkept your DOORS/VRDOOR.3\nkept your page.ini\nkept your TUNES/TUNE1.HSC\n"
            "kept your TUNES/TUNE2.HSC\nkept your TUNES/TUNE3.HSC\nnothing written in " +
                dir + ": its files are kept (--force writes over them)\n");

  r = VNode("init " + dir + " --node 3 --time 5 --force");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "node written in " + dir + "\n");
  EXPECT_EQ(test_support::ReadFile(dir + "/page.ini"), sample);
  EXPECT_EQ(test_support::ReadFile(dir + "/TUNES/TUNE1.HSC"), tune1);
  EXPECT_EQ(ParseShow(VNode("show " + dir + "/DOORS/VRDOOR.3").out)["time"], "5");
  EXPECT_EQ(test_support::ReadFile(dir + "/CONFIG.3").size(), 10000u);
  // The planted file had 10000 bytes as well, so the size alone would not show that it was
  // replaced.
  EXPECT_NE(test_support::ReadFile(dir + "/CONFIG.3"), own.at("CONFIG.3"));
}

// A kept CONFIG.<node> says where its door information record is: init
// looks there, not in the default door directory.
TEST(VireoNodeInit, AKeptConfigurationNamesWhereItsRecordIs) {
  const std::string dir = TempDir() + "/node";
  ASSERT_EQ(VNode("init " + dir + " --door-dir 'C:\\BBS\\DOORS' --no-samples").code, 0);
  std::ofstream(dir + "/BBS/DOORS/VRDOOR.1", std::ios::binary) << std::string(1453, 'v');
  // This time --door-dir is not given. Only the kept CONFIG.1 still says BBS\DOORS, so the record
  // found there proves that init read the configuration; the default would have led to DOORS.
  Result r = VNode("init " + dir + " --no-samples");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "kept your CONFIG.1\nkept your BBS/DOORS/VRDOOR.1\nnothing written in " + dir +
                       ": its files are kept (--force writes over them)\n");
  EXPECT_NE(access((dir + "/DOORS").c_str(), F_OK), 0) << "a record the node does not use was written";
  EXPECT_EQ(test_support::ReadFile(dir + "/BBS/DOORS/VRDOOR.1"), std::string(1453, 'v'));
}

// A BBS directory's files are the sysop's as a node's are: init --nodes
// again keeps the template, the records and page.ini that are there and
// writes only a node that is missing; --force writes them all anew.
TEST(VireoNodeInit, ANodeRangeKeepsTheSysopsFiles) {
  const std::string dir = TempDir() + "/bbs";
  ASSERT_EQ(VNode("init " + dir + " --nodes 1-2 --no-samples --time 900").code, 0);
  const std::string templ = dir + "/DOORS/VRDOOR.TPL";
  const std::string own(1453, 't');
  std::ofstream(templ, std::ios::binary) << own;
  std::ofstream(dir + "/page.ini", std::ios::binary) << "mine\r\n";

  // Nodes 1 and 2 exist with a time of 900 and node 3 does not. The 60 given here may reach the
  // new record alone, so VRDOOR.1 must still show 900 below and VRDOOR.3 must show 60.
  Result r = VNode("init " + dir + " --nodes 1-3 --time 60");
  EXPECT_EQ(r.code, 0) << r.out;
  // Only the last line and a few of the "kept" lines are checked, so this test does not depend on
  // the order of the files or on what is said of the samples.
  EXPECT_TRUE(r.out.ends_with("nodes 1-3 written in " + dir + ", with your files kept (--force writes over them)\n"))
      << r.out;
  for (const char* kept :
       {"kept your CONFIG.1\n", "kept your DOORS/VRDOOR.2\n", "kept your page.ini\n", "kept your DOORS/VRDOOR.TPL\n"})
    EXPECT_NE(r.out.find(kept), std::string::npos) << kept << r.out;
  EXPECT_EQ(r.out.find("kept your CONFIG.3"), std::string::npos) << r.out;
  EXPECT_EQ(test_support::ReadFile(templ), own);
  EXPECT_EQ(test_support::ReadFile(dir + "/page.ini"), "mine\r\n");
  EXPECT_EQ(ParseShow(VNode("show " + dir + "/DOORS/VRDOOR.1").out)["time"], "900");
  EXPECT_EQ(ParseShow(VNode("show " + dir + "/DOORS/VRDOOR.3").out)["time"], "60");

  r = VNode("init " + dir + " --nodes 1-3 --no-samples --time 60 --force");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "nodes 1-3 written in " + dir + "\n");
  EXPECT_EQ(ParseShow(VNode("show " + dir + "/DOORS/VRDOOR.1").out)["time"], "60");
  // The template held 1453 letters before, so equal fields show that --force wrote it anew along
  // with the nodes.
  EXPECT_NE(VNode("diff " + dir + "/DOORS/VRDOOR.1 " + templ).out.find("  nothing changed\n"), std::string::npos);
}

// A caller's time that a drop file gives as used up (below 0) is an
// allowance of none.
TEST(VireoNode, ADropFilesTimeBelowZeroIsNone) {
  std::string dir = TempDir();
  std::string tmp = dir + "/tmp";
  mkdir(tmp.c_str(), 0700);
  std::ofstream(dir + "/DOOR.SYS") << DoorSys("-30");
  std::ofstream(dir + "/page.ini") << "";
  std::ofstream(dir + "/door.sh") << "#!/bin/sh\nod -An -tu1 -j368 -N4 \"$VIREO_DRIVE_Z/DOORS/VRDOOR.$1\"\n";
  chmod((dir + "/door.sh").c_str(), 0755);
  std::string run = dir + "/run";
  mkdir(run.c_str(), 0700);
  Result r = VNode("doorsys " + dir + "/DOOR.SYS " + dir + "/door.sh --pager-dir " + dir,
                   "env -u VIREO_DRIVE_Z -u VIREO_CONSOLE TMPDIR=" + tmp + " XDG_RUNTIME_DIR=" + run);
  EXPECT_EQ(r.code, 0) << r.out;
  // The four bytes at offset 368 are the time. Had -30 been stored as it is, in 32 bits with the
  // lowest byte first, they would read 226 255 255 255.
  EXPECT_NE(r.out.find("   0   0   0   0\n"), std::string::npos) << r.out;
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// vireo-node on a pseudo-terminal of its own, as a sysop runs it.
test_support::ProcessOptions OnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // args go to the program as they are, with no shell between, so they need no quoting. All three
  // standard streams are the terminal, since demo refuses when its output is not one, and what the
  // program writes there is collected for Output.
  test_support::ProcessOptions o;
  o.argv = {VNODE_BIN};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = test_support::ProgramEnvironment(env);
  o.pty = true;
  o.collectTerminal = true;
  o.in = o.out = o.err = test_support::Stream::Terminal();
  return o;
}

// A door that takes the terminal raw, as a door does, and dies before it
// can give it back: vireo-node gives it back before its summary, which then
// comes out in lines (CR LF), not in a staircase.
TEST(VireoNodeRun, ADoorThatDiesLeavesTheTerminalAsItWas) {
  for (const char* sig : {"KILL", "SEGV"}) {
    SCOPED_TRACE(sig);
    const std::string dir = TempDir();
    ASSERT_EQ(VNode("init " + dir + "/node").code, 0);
    // stty changes the terminal that the door shares with vireo-node, and "kill $$" ends the
    // script by the signal at once. It has no chance to put the settings back, so vireo-node is
    // the one that has to.
    std::ofstream(dir + "/door.sh") << "#!/bin/sh\nstty raw -echo -isig\necho taken\nkill -" << sig << " $$\n";
    chmod((dir + "/door.sh").c_str(), 0755);
    test_support::Process run(OnTerminal({"run", dir + "/node", dir + "/door.sh"}, {"TERM=xterm"}));
    struct termios before {};
    ASSERT_EQ(tcgetattr(run.Terminal(), &before), 0);
    // The state before is read once the program has started. Were the door's raw mode already in
    // force, comparing with it would prove nothing, so the test stops here unless the terminal is
    // still in line mode.
    ASSERT_TRUE(before.c_lflag & ICANON);
    const int code = run.Wait();
    const int signal = std::string(sig) == "KILL" ? SIGKILL : SIGSEGV;
    // A door ended by a signal is reported as 128 plus its number: 137 for KILL (9) and 139 for
    // SEGV (11).
    EXPECT_EQ(code, 128 + signal) << run.Output();
    EXPECT_NE(run.Output().find("taken"), std::string::npos) << run.Output();
    struct termios after {};
    ASSERT_EQ(tcgetattr(run.Terminal(), &after), 0);
    for (tcflag_t flag : {ICANON, ECHO, ISIG}) EXPECT_EQ(after.c_lflag & flag, before.c_lflag & flag) << flag;
    // With OPOST off, the terminal would no longer put a CR before each LF; that is what would
    // make the summary a staircase.
    EXPECT_EQ(after.c_oflag & OPOST, before.c_oflag & OPOST);
    EXPECT_EQ(after.c_iflag & ICRNL, before.c_iflag & ICRNL);
    EXPECT_NE(
        run.Output().find("\r\nvireo-node: the door ended with exit code " + std::to_string(128 + signal) + "\r\n"),
        std::string::npos)
        << run.Output();
  }
}

// A demo on a terminal that cannot show the door is refused, with the ways
// to go on, before any node is made or door started.
TEST(VireoNodeDemo, ATerminalThatCannotShowTheDoorIsRefused) {
  const std::string dir = TempDir();
  for (const char* term : {"TERM=dumb", "TERM="}) {
    SCOPED_TRACE(term);
    // TERM= is an empty value, which the message treats like one that is not set. TMPDIR leads to
    // dir, so a demo node made in spite of the refusal would be found there at the end.
    test_support::Process demo(OnTerminal({"demo"}, {term, "TMPDIR=" + dir, "VIREO_AUDIO=none"}));
    EXPECT_EQ(demo.Wait(), 2) << demo.Output();
    const std::string why = std::string(term) == "TERM=" ? "TERM is not set, so the terminal's type is unknown"
                                                         : "TERM=dumb cannot place the cursor";
    EXPECT_EQ(demo.Output().rfind("vireo-node demo: the door would run headless here (" + why +
                                      ") and no key would reach it; run the demo in a terminal that shows it",
                                  0),
              0u)
        << demo.Output();
    EXPECT_NE(demo.Output().find("vireo-node attach --node 1 DIR\r\n"), std::string::npos) << demo.Output();
    EXPECT_TRUE(DirEmpty(dir)) << "a demo node was made";
  }
}

}  // namespace

namespace {

// run publishes the door's console in the node directory; one the door
// could not publish in is said before the door starts, naming the
// directory and what to change in it, not a setting the sysop never made.
TEST(VireoNodeRun, ANodeDirectoryTheConsoleCannotGoInIsNamed) {
  const std::string dir = TempDir();
  const std::string node = dir + "/node";
  ASSERT_EQ(VNode("init " + node).code, 0);
  // init makes the directory, so its mode is changed afterwards; chmod is not subject to the
  // umask, and others really can write to it.
  ASSERT_EQ(chmod(node.c_str(), 0777), 0);
  const std::string door = MarkingDoor(dir);
  Result r = Refused("run " + node + " " + door, dir);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(r.out, "vireo-node run: cannot publish the door's console in the node directory: the directory " + node +
                       " is writable by other users (make " + node +
                       " writable by you alone, or name another socket with VIREO_CONSOLE=socket:PATH); the door was "
                       "not started\n");
  // This has to be checked before the second run below, which does start the door and leaves the
  // same mark.
  EXPECT_NE(access((dir + "/ran").c_str(), F_OK), 0) << "the door ran";
  // A socket the sysop names is theirs to place.
  r = VNode("run " + node + " " + door, "VIREO_CONSOLE=none,socket:" + dir + "/run/console.sock");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(access((dir + "/ran").c_str(), F_OK), 0) << r.out;
}

// The drop-file console directory made beforehand by someone else, or a
// link put in its place: the console goes in a fresh directory of this
// user's alone, made for the run and removed after it, and vireo-node says
// where and how watch reaches it. watch and attach without a directory
// say the same of it.
TEST(VireoNodeDropFile, AConsoleDirectoryNotOursAloneIsLeftForOneOfOurOwn) {
  struct Case {
    const char* name;
    // Puts the unsuitable directory or link at the usual place. An ASSERT that fails in here
    // leaves only the function and not the test, but it still marks the test as failed.
    std::function<void(const std::string& dir, const std::string& at)> make;
  } cases[] = {
      {"a link", [](const std::string& dir,
                    const std::string& at) { ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), at.c_str()), 0); }},
      {"open to all",
       [](const std::string&, const std::string& at) {
         ASSERT_EQ(mkdir(at.c_str(), 0777), 0);
         // The umask may take rights away from the mode given to mkdir, so chmod sets it again.
         // Only root can give a directory to someone else; for other users the mode alone makes it
         // unsuitable.
         ASSERT_EQ(chmod(at.c_str(), 0777), 0);
         if (geteuid() == 0) {
           ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);  // another user's
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = TempDir();
    const std::string run = dir + "/run", usual = run + "/vireo";
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    // The link's target is a directory with the right mode and owner, so in that case the link
    // itself is the reason to refuse. It must still be empty at the end, as nothing may be written
    // through the link.
    ASSERT_EQ(mkdir((dir + "/elsewhere").c_str(), 0700), 0);
    c.make(dir, usual);
    std::ofstream(dir + "/DOOR32.SYS") << Door32("0", "30");
    std::ofstream(dir + "/page.ini") << "";
    // The door looks at the directory while it exists, as it is gone once the run ends.
    // "${VIREO_CONSOLE#*socket:}" cuts everything up to "socket:", so
    // auto,socket:/x/console-3.sock leaves /x/console-3.sock, and dirname gives /x.
    std::ofstream(dir + "/door.sh") << "#!/bin/sh\necho \"console=$VIREO_CONSOLE\"\n"
                                       "stat -c 'mode=%a uid=%u' \"$(dirname \"${VIREO_CONSOLE#*socket:}\")\"\n";
    chmod((dir + "/door.sh").c_str(), 0755);
    const std::string env = "env -u VIREO_CONSOLE XDG_RUNTIME_DIR=" + run + " TMPDIR=" + dir;
    Result r = VNode("door32 " + dir + "/DOOR32.SYS " + dir + "/door.sh --pager-dir " + dir, env);
    EXPECT_EQ(r.code, 0) << r.out;

    const std::string uid = std::to_string(geteuid());
    // The first group catches the directory that was made: the user's number and six letters or
    // digits. \1 in the watch command demands the same path again, so a message that advises
    // another directory does not match. The brackets of the message itself are escaped.
    const std::regex said(usual +
                          " is not a directory of this user's alone \\(mode 0700\\); the door's console goes in "
                          "(/tmp/vireo-" +
                          uid + "-[A-Za-z0-9]{6}) instead, made for this run \\(" + std::string(VNODE_BIN) +
                          " watch \\1 hears its pages\\)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, said)) << r.out;
    // The match refers to the characters of r.out, so the path is copied into a string of its own.
    const std::string own = m[1];
    EXPECT_NE(r.out.find("vireo-node door32: the door's console, to answer a page or chat: " + std::string(VNODE_BIN) +
                         " attach " + own + "/console-3.sock\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("console=auto,socket:" + own + "/console-3.sock\nmode=700 uid=" + uid + "\n"),
              std::string::npos)
        << r.out;
    // The directory was made for one run, so it has to disappear with it, socket included.
    EXPECT_NE(access(own.c_str(), F_OK), 0) << own << " was left behind";
    EXPECT_TRUE(DirEmpty(dir + "/elsewhere"));

    // Without a directory both commands look at the usual place, which is still the link or the
    // open directory. The message starts with the command's first word alone but repeats the whole
    // command in its advice: "attach --node 3" is told to use "vireo-node attach --node 3 DIR".
    for (const std::string& cmd : {std::string("watch"), std::string("attach --node 3")}) {
      Result w = VNode(cmd + " </dev/null", env);
      EXPECT_EQ(w.code, 1) << w.out;
      EXPECT_EQ(w.out, "vireo-node " + cmd.substr(0, cmd.find(' ')) + ": " + usual +
                           " is not a directory of this user's alone (mode 0700); a door started from a drop file then "
                           "publishes its console in a directory of its own and names it as it starts: vireo-node " +
                           cmd + " DIR\n");
    }
  }
}

}  // namespace
