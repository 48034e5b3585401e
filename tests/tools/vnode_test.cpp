// vireo-node as a sysop uses it: init, show, diff, and refusing bad drop files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
  int code;
  std::string out;
};

Result VNode(const std::string& args, const std::string& env = "") {
  std::string cmd = env + " " + VNODE_BIN + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

std::string TempDir() {
  char t[] = "/tmp/vnode-test-XXXXXX";
  return mkdtemp(t);
}

std::map<std::string, std::string> ParseShow(const std::string& out) {
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("  ", 0) != 0) continue;
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    std::string rest;
    std::getline(ls, rest);
    m[key] = rest.substr(rest.find_first_not_of(' '));
  }
  return m;
}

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
  std::vector<std::pair<std::string, std::string>> values = {
      {"door-dir", "C:\\BBS\\DOORS"}, {"capture-dir", "C:\\LOGS"}, {"irq", "5"}, {"vector", "$0D"},
      {"base", "$2E8"}, {"port", "2"}, {"bar-fg", "14"}, {"bar-bg", "4"}, {"bar-paged-fg", "12"},
      {"colour-lock", "1"}, {"name", "Jane Q. Caller"}, {"second-line", "From the lake shore"},
      {"conference", "abcd"}, {"security", "200"}, {"uploads", "7"}, {"downloads", "12"},
      {"upload-amount", "1234.5"}, {"download-amount", "99"}, {"time", "-5"}, {"chat-flag", "1"},
      {"carrier-lost", "1"}, {"s-flag", "1"}, {"c-flag", "1"}, {"status-bar", "0"}, {"capture", "1"},
      {"f-flag", "1"}, {"paged", "1"}, {"graphics", "ASC"}, {"local", "0"}, {"baud", "2400"}};
  for (int k = 1; k <= 20; ++k) values.push_back({"macro" + std::to_string(k), "m" + std::to_string(k) + "@X0F!"});
  std::string args = "init " + dir + " --node 7";
  for (auto& [k, v] : values) args += " --" + k + " '" + v + "'";
  Result r = VNode(args);
  ASSERT_EQ(r.code, 0) << r.out;

  auto cfg = ParseShow(VNode("show " + dir + "/CONFIG.7").out);
  auto info = ParseShow(VNode("show " + dir + "/BBS/DOORS/VRDOOR.7").out);
  for (auto& [k, v] : values) {
    auto& m = cfg.count(k) ? cfg : info;
    ASSERT_TRUE(m.count(k)) << k;
    std::string shown = m[k];
    if (shown.size() >= 2 && shown.front() == '"') shown = shown.substr(1, shown.size() - 2);
    std::string want = v;
    size_t pos;
    while ((pos = shown.find("\\\\")) != std::string::npos) shown.replace(pos, 2, "\\");
    EXPECT_EQ(shown, want) << k;
  }
  struct stat st;
  ASSERT_EQ(stat((dir + "/CONFIG.7").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 10000);
  ASSERT_EQ(stat((dir + "/BBS/DOORS/VRDOOR.7").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1453);
}

TEST(VireoNode, BadValuesAreRefusedBeforeAnythingIsWritten) {
  const char* bad[] = {"--port 9", "--port 0", "--graphics ans", "--irq 16", "--bar-bg 8", "--baud 109",
                       "--security 256", "--name 'a name that is far too long for the field'",
                       "--local 2", "--time 12x", "--node 0", "--nosuch 1", "--door-dir D:\\DOORS"};
  for (const char* b : bad) {
    std::string dir = TempDir() + "/node";
    Result r = VNode("init " + dir + " " + b);
    EXPECT_EQ(r.code, 1) << b;
    EXPECT_NE(r.out.find("nothing was written"), std::string::npos) << b << ": " << r.out;
    EXPECT_NE(access(dir.c_str(), F_OK), 0) << b;
  }
}

TEST(VireoNode, DiffNamesTheChangedFields) {
  std::string dir = TempDir();
  ASSERT_EQ(VNode("init " + dir + "/a --time 600").code, 0);
  ASSERT_EQ(VNode("init " + dir + "/b --time 431 --paged 1").code, 0);
  Result r = VNode("diff " + dir + "/a/DOORS/VRDOOR.1 " + dir + "/b/DOORS/VRDOOR.1");
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("time             600 -> 431"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("paged            0 -> 1"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("name"), std::string::npos) << r.out;
}

std::string Door32(const std::string& comm, const std::string& minutes, int lines = 11,
                   const std::string& baud = "38400") {
  std::vector<std::string> l = {comm, "0", baud, "Test BBS 1.0", "12", "Jane Real", "Janey", "50",
                                minutes, "1", "3"};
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
      {"door32", Door32("\x1b]0;owned\x07\x9b" "2J", "30"),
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
    mkdir(tmp.c_str(), 0700);
    std::ofstream(dir + "/DROP.SYS") << c.text;
    std::ofstream(dir + "/page.ini") << "";
    Result r = VNode(std::string(c.cmd) + " " + dir + "/DROP.SYS /bin/true --pager-dir " + dir, "TMPDIR=" + tmp);
    EXPECT_EQ(r.code, 1) << c.expect;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
    EXPECT_TRUE(DirEmpty(tmp)) << "a temporary node was left behind";
  }
}

TEST(VireoNode, LocalDropFileRunsTheDoorAndRemovesTheNode) {
  std::string dir = TempDir();
  std::string tmp = dir + "/tmp";
  mkdir(tmp.c_str(), 0700);
  std::ofstream(dir + "/DOOR32.SYS") << Door32("0", "30");
  std::ofstream(dir + "/page.ini") << "";
  // The door here just reports its argument and what it was given.
  std::ofstream(dir + "/door.sh") << "#!/bin/sh\necho \"node=$1 system=$SYSTEM\"\n"
                                     "od -An -tu1 -j368 -N4 \"$VIREO_DRIVE_C/DOORS/VRDOOR.$1\"\n";
  chmod((dir + "/door.sh").c_str(), 0755);
  Result r = VNode("door32 " + dir + "/DOOR32.SYS " + dir + "/door.sh --pager-dir " + dir, "TMPDIR=" + tmp);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("node=3 system=C:\\"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("8   7   0   0"), std::string::npos) << "1800 seconds little-endian: " << r.out;
  EXPECT_TRUE(DirEmpty(tmp));
}

}  // namespace
