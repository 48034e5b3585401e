// A door that cannot start: every start-up error shown on the local
// console, the run-time errors of missing and short files, and the node
// number's forms that are taken.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "tests/e2e/door_run.h"

namespace e2e {
namespace {

const std::string kBlock = "■";  // byte 0xFE, the door kit's mark
const std::string kDashes(75, '-');

struct StartCase {
  const char* name;
  std::function<void(DoorRunSetup&)> setup;
  std::function<void(Node&)> damage;  // what the BBS got wrong on disk
  std::vector<std::string> message;   // the error block's message lines; empty: see report
  std::string report;                 // a regex of a line shown without an error block
  int exitCode;
  std::string log;  // a regex of the one line on stderr; {node} is the node's host directory
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
std::string StartName(const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; }

auto Args(const std::vector<std::string>& a) {
  return [a](DoorRunSetup& s) { s.args = a; };
}
auto Remove(const std::string& relative) {
  return [relative](Node& n) { std::remove(n.Path(relative).c_str()); };
}
auto Truncate(const std::string& relative, size_t size) {
  return [relative, size](Node& n) { n.WriteFile(relative, n.ReadFile(relative).substr(0, size)); };
}
// page.ini made something the door must not read: it neither waits on it
// nor takes it into memory.
auto PageIniBecomes(const std::function<int(const char* path)>& make) {
  return [make](Node& n) {
    const std::string path = n.Path("page.ini");
    std::remove(path.c_str());
    ASSERT_EQ(make(path.c_str()), 0) << path;
  };
}

std::string InvalidNode(const std::string& arg) {
  return "Invalid Node Number! \\(the command line gives \"" + arg + "\"; a node is 1 to 255\\)";
}
const std::string kSystemLog =
    "You Must have enviroment SYSTEM set to point to your bbs path! Example: SET SYSTEM=C:\\\\BBS\\\\ ";
const std::string kAt = "Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\\. ";

const std::vector<std::string> kSystemMessage = {
    kBlock + " You Must have enviroment SYSTEM set to point to your bbs path!",
    kBlock + " Example: SET SYSTEM=C:\\BBS\\"};

// clang-format off
const StartCase kStarts[] = {
    {"NoArgument", [](DoorRunSetup& s) { s.noArgs = true; }, nullptr, {"Usage  : DOORNAME <Node Number>"}, "", 0,
     "Usage  : DOORNAME <Node Number> \\(no node number on the command line\\)"},
    {"NodeZero", Args({"0"}), nullptr, {kBlock + " Invalid Node Number!"}, "", 0, InvalidNode("0")},
    {"Node256", Args({"256"}), nullptr, {kBlock + " Invalid Node Number!"}, "", 0, InvalidNode("256")},
    {"NodeNegative", Args({"-1"}), nullptr, {kBlock + " Invalid Node Number!"}, "", 0, InvalidNode("-1")},
    {"NodeNotANumber", Args({"7a"}), nullptr, {kBlock + " Invalid Node Number!"}, "", 0, InvalidNode("7a")},
    {"SystemUnset", [](DoorRunSetup& s) { s.unset = {"SYSTEM"}; }, nullptr, kSystemMessage, "", 0,
     kSystemLog + "\\(SYSTEM is not set\\)"},
    {"SystemEmpty", [](DoorRunSetup& s) { s.env = {"SYSTEM="}; }, nullptr, kSystemMessage, "", 0,
     kSystemLog + "\\(SYSTEM is empty\\)"},
    {"ConfigMissing", [](DoorRunSetup& s) { s.env = {"SYSTEM=c:"}; }, Remove("CONFIG.1"),
     {kBlock + " File Not Found: C:\\CONFIG.1"}, "", 0,
     "File Not Found: C:\\\\CONFIG\\.1 \\(host path {node}/CONFIG\\.1\\)"},
    {"DoorInfoMissing", nullptr, Remove("DOORS/VRDOOR.1"), {kBlock + " File Not Found: C:\\DOORS\\VRDOOR.1"}, "", 0,
     "File Not Found: C:\\\\DOORS\\\\VRDOOR\\.1 \\(host path {node}/DOORS/VRDOOR\\.1\\)"},
    {"PortCannotOpen",
     [](DoorRunSetup& s) {
       s.remote = false;  // no line on COM1 at all
       s.localCapture = false;
       s.init = {"--local", "0"};
     },
     nullptr, {},
     kBlock + " Failed to open port: [0-9]+", 0,
     "Failed to open port: 8906 \\(COM1: no UART at its address; VIREO_COM1 is not set\\)"},
    {"PortNotThere", [](DoorRunSetup& s) { s.init = {"--port", "2"}; }, nullptr, {},
     kBlock + " Failed to open port: [0-9]+", 0,
     "Failed to open port: 8906 \\(COM2: no UART at its address; VIREO_COM2 is not set\\)"},
    {"PageIniMissing", nullptr, Remove("page.ini"), {}, "Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.", 2,
     kAt + "open page\\.ini \\(host path {node}/page\\.ini\\): file not found"},
    {"PageIniNotInTheCurrentDirectory", [](DoorRunSetup& s) { s.cwd = "DOORS"; }, nullptr, {},
     "Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.", 2,
     kAt + "open page\\.ini \\(host path {node}/DOORS/page\\.ini\\): file not found"},
    {"PageIniFifo", nullptr, PageIniBecomes([](const char* p) { return mkfifo(p, 0600); }), {},
     "Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.", 5,
     kAt + "open page\\.ini \\(host path {node}/page\\.ini\\): access denied: a FIFO, not a regular file"},
    {"PageIniLinkToDevZero", nullptr, PageIniBecomes([](const char* p) { return symlink("/dev/zero", p); }), {},
     "Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.", 5,
     kAt + "open page\\.ini \\(host path {node}/page\\.ini\\): access denied: a character device, not a "
     "regular file"},
    // Sparse: 300 MB that take no disk.
    {"PageIniOf300MB", nullptr,
     PageIniBecomes([](const char* p) {
       FILE* f = std::fopen(p, "w");
       return f && std::fclose(f) == 0 ? truncate(p, 300'000'000) : -1;
     }),
     {}, "Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.", 5,
     kAt + "open page\\.ini \\(host path {node}/page\\.ini\\): access denied: 300000000 bytes, more than "
     "the 65536 a text file may hold"},
    {"ConfigShort", nullptr, Truncate("CONFIG.1", 9999), {}, "Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\\.", 100,
     kAt + "read C:\\\\CONFIG\\.1 \\(host path {node}/CONFIG\\.1\\): read past the end"},
    {"DoorInfoShort", nullptr, Truncate("DOORS/VRDOOR.1", 1452), {},
     "Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\\.", 100,
     kAt + "read C:\\\\DOORS\\\\VRDOOR\\.1 \\(host path {node}/DOORS/VRDOOR\\.1\\): read past the end"},
};
// clang-format on

class StartUp : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartUp, FailsOnTheLocalConsoleOnly) {
  const StartCase& c = GetParam();
  DoorRunSetup setup;
  if (c.setup) c.setup(setup);
  DoorRun s(setup);
  if (c.damage) c.damage(s.node);
  const std::vector<uint8_t> before = s.node.DoorInfo();
  // The caller's line is connected before the door runs, as a BBS hands
  // it over.
  ASSERT_TRUE(s.Start());
  ASSERT_EQ(s.End(), c.exitCode) << s.door->Stderr();

  const ScreenDump dump = s.Dump();
  ASSERT_TRUE(dump.valid);
  if (!c.message.empty()) {
    // The error block: a line of 75 dashes, then the message.
    int dashes = 0;
    for (int r = 1; r <= dump.rows(); ++r)
      if (dump.Row(r) == kDashes) dashes = r;
    ASSERT_GT(dashes, 0) << dump.Text();
    for (size_t i = 0; i < c.message.size(); ++i)
      EXPECT_EQ(dump.Row(dashes + 1 + static_cast<int>(i)), c.message[i]) << dump.Text();
  } else {
    bool found = false;
    for (const std::string& row : dump.text) found |= std::regex_match(row, std::regex(c.report));
    EXPECT_TRUE(found) << "no line matches " << c.report << " on:\n" << dump.Text();
    for (const std::string& row : dump.text) EXPECT_NE(row, kDashes);
  }
  // The sysop's terminal still shows the error once the door has ended,
  // and the sysop's log has it as one line, with its cause.
  ASSERT_TRUE(s.door->WaitTerminalClosed());
  EXPECT_TRUE(KeepsLastScreen(s.door->ClosedTerminal(), dump));
  const std::string log = std::regex_replace(c.log, std::regex("\\{node\\}"), s.node.dir);
  EXPECT_TRUE(std::regex_match(s.door->Stderr(), std::regex(log + "\n"))) << s.door->Stderr() << "wanted " << log;
  // Nothing reached the caller, and the BBS's file is as it wrote it.
  if (s.caller) {
    EXPECT_EQ(s.Received(), "");
  }
  EXPECT_EQ(s.node.DoorInfo(), before);
  EXPECT_FALSE(s.node.Exists("CAPTURE/VRCAP1.CAP"));
  // Start-up errors are the one case the system shows on the local console
  // only; everything else on the two screens agrees (it is blank).
  ScreenMap map = dump.Row(1).find("SecLvl:[") != std::string::npos ? ScreenMap::Bar() : ScreenMap::NoBar();
  for (int r = 1; r <= 25; ++r)
    if (!dump.Row(r + map.shift).empty()) map.Allow(r, r, "the error is shown on the local console only");
  EXPECT_TRUE(s.ScreensAgree(map));
}

INSTANTIATE_TEST_SUITE_P(Errors, StartUp, ::testing::ValuesIn(kStarts), StartName);

// The node number is converted as a whole: leading zeros and "$" with hex
// digits are numbers too, and name the node's files without them. 255 is
// the last node there is (256 is refused, above).
struct NodeCase {
  const char* name;
  const char* arg;
  int node;
};
void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

class NodeNumber : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeNumber, NamesTheNodesFiles) {
  const NodeCase& c = GetParam();
  Node node({"--local", "1", "--capture", "1"}, c.node);
  node.WritePageIni(PageIni("secret", "30", "3"));
  DoorOptions o;
  o.args = {c.arg};
  Door door(node, o);
  ASSERT_TRUE(door.WaitForConsole("Desk of Carol"));
  door.SysopKeys("\r");
  ASSERT_EQ(door.Wait(), 0) << door.Stderr();
  EXPECT_TRUE(DoorInfoWrittenBack(node, {}, 3590, 3600));
  EXPECT_TRUE(ScreensAgree(RenderCallerScreen(node.Capture()), door.Dump()));
}

INSTANTIATE_TEST_SUITE_P(Forms, NodeNumber,
                         ::testing::Values(NodeCase{"LeadingZero", "07", 7}, NodeCase{"Hexadecimal", "$0A", 10},
                                           NodeCase{"LeadingBlank", " 3", 3}, NodeCase{"Highest", "255", 255}),
                         [](const ::testing::TestParamInfo<NodeCase>& p) { return std::string(p.param.name); });

// An operator count other than "1" to "5" draws nothing and ends without
// the door exit.
TEST(NoMenu, CountNotOneToFiveEndsAtOnce) {
  for (const char* count : {" 3", "3 ", "03", "0", "6", ""}) {
    SCOPED_TRACE(std::string("count [") + count + "]");
    DoorRunSetup setup;
    setup.pageIni = PageIni("secret", "30", count);
    DoorRun s(setup);
    ASSERT_TRUE(s.Start());
    ASSERT_EQ(s.End(), 0);
    EXPECT_EQ(s.Received(), "");
    EXPECT_TRUE(DoorInfoUntouched(s.node));
    const ScreenDump dump = s.Dump();
    for (int r = 3; r <= dump.rows(); ++r) EXPECT_EQ(dump.Row(r), "") << r;
    EXPECT_TRUE(s.ScreensAgree());
  }
}

// A sysop's typos in the machine's settings and values it does not accept
// are each reported once as the door starts, and the door runs on the
// defaults.
TEST(Settings, TyposAndBadValuesAreReportedOnceAndTheDoorRuns) {
  DoorRunSetup setup;
  setup.remote = false;
  setup.env = {"VIREO_AUIDO=none",           "VIREO_COM9=null", "VIREO_DRIVEC=/tmp", "VIREO_CLOCK_RATE=fast",
               "VIREO_CLOCK_START=25:99:00", "VIREO_IDLE=fast"};
  DoorRun s(setup);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.AtMenu());
  s.Sysop(key::Alt('x'));
  ASSERT_EQ(s.End(), 0);
  std::vector<std::string> lines;
  std::stringstream ss(s.door->Stderr());
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "VIREO_AUIDO is not a setting (did you mean VIREO_AUDIO?); ignored",
          "VIREO_CLOCK_RATE=fast is not a number from 0.001 to 10000 (how many times faster the clock runs); using 1",
          "VIREO_CLOCK_START=25:99:00 is not a time of day HH:MM:SS; using the host's local time",
          "VIREO_COM9 is not a setting (the COM ports are VIREO_COM1 to VIREO_COM8); ignored",
          "VIREO_DRIVEC is not a setting (did you mean VIREO_DRIVE_C?); ignored",
          "VIREO_IDLE=fast is not spin or off; using blocking waits",
      }));
  EXPECT_TRUE(DoorInfoWrittenBack(s.node, {}, 3500, 3600));
}

}  // namespace
}  // namespace e2e
