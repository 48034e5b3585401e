// serve's configuration file: `vireo-node check --config` says each thing
// wrong in it by file and line, serve refuses to start on the same, and
// what the command line gives counts over what the file says.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/server/callers/callers.h"

namespace callers {
namespace {

struct Ran {
  int status;
  std::string output;
};

Ran RunVnode(const std::vector<std::string>& argv) {
  test_support::ProcessOptions p;
  p.argv = argv;
  p.env = test_support::ProgramEnvironment({});
  p.out = p.err = test_support::Stream::Collect();
  test_support::Process process(p);
  const int status = process.Wait();
  return {status, process.Output()};
}

std::string Write(const std::string& dir, const std::string& name, const std::string& text) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

struct ConfigCase {
  const char* name;
  std::string text;
  // What check says of it, a line each, FILE for the file's path; the
  // last line is its summary. Empty: all is well.
  std::vector<std::string> problems;
};

class EachConfig : public ::testing::TestWithParam<ConfigCase> {};

// check prints each problem and a summary; serve prints the same problems
// and does not start.
TEST_P(EachConfig, CheckSaysWhatServeRefuses) {
  const ConfigCase& c = GetParam();
  const std::string dir = TempDir();
  ::mkdir((dir + "/bbs").c_str(), 0700);
  const std::string file = Write(dir, "serve.conf", c.text);
  auto named = [&](std::string line) {
    for (size_t at = line.find("FILE"); at != std::string::npos; at = line.find("FILE")) line.replace(at, 4, file);
    return line;
  };

  const Ran check = RunVnode({VNODE_BIN, "check", "--config", file});
  std::string expected;
  for (const std::string& p : c.problems) expected += named(p) + "\n";
  if (c.problems.empty()) {
    EXPECT_EQ(check.output, file + ": all is well for vireo-node serve\n");
    EXPECT_EQ(check.status, 0);
    return;
  }
  const size_t n = c.problems.size();
  expected += file + ": " + std::to_string(n) + (n == 1 ? " thing" : " things") + " will not work as meant\n";
  EXPECT_EQ(check.output, expected);
  EXPECT_EQ(check.status, 1);

  const Ran serve =
      RunVnode({VNODE_BIN, "serve", "--config", file, "--state-dir", dir + "/state", "--web", "127.0.0.1:0"});
  EXPECT_EQ(serve.status, 1) << serve.output;
  std::string refused;
  for (const std::string& p : c.problems) refused += "vireo-node serve: " + named(p) + "\n";
  EXPECT_EQ(serve.output, refused);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Files, EachConfig, ::testing::Values(
    ConfigCase{"Empty", "", {}},
    ConfigCase{"CommentsAlone", "# bbs-dir = \"/srv/vireo/bbs\"\n", {}},
    ConfigCase{"EveryKind",
               "bbs-dir = \"bbs\"\ndoor = [\"pager1\", \"pager2\"]\ntelnet = [\"127.0.0.1:0\", \"[::1]:0\"]\n"
               "rlogin = \"127.0.0.1:0\"\nnodes = \"1-2\"\nmax-per-address = 0\nrate-per-address = 60\n"
               "ask-name = true\nbehind-proxy = false\nweb = \"127.0.0.1:0\"\n"
               "on-page = [\"/bin/true\", \"a page\"]\nnotify = \"https://ntfy.example/topic\"\n",
               {}},
    ConfigCase{"UnknownKey", "door = [\"pager1\"]\ncolour = \"red\"\n",
               {"FILE:2: unknown key \"colour\" (the keys are serve's options without their \"--\", and bbs-dir)"}},
    ConfigCase{"ConfigInTheFile", "config = \"/etc/other.conf\"\n",
               {"FILE:1: unknown key \"config\" (the keys are serve's options without their \"--\", and bbs-dir)"}},
    ConfigCase{"ATable", "[telnet]\nport = 23\n",
               {"FILE:1: telnet must be an array of strings ([\"...\", \"...\"])"}},
    ConfigCase{"CountAsAString", "max-per-address = \"3\"\n", {"FILE:1: max-per-address must be a whole number"}},
    ConfigCase{"CountOutOfRange", "\n\nrate-per-address = -1\n",
               {"FILE:3: rate-per-address \"-1\" must be a whole number from 0 to 999999"}},
    ConfigCase{"FlagAsAString", "ask-name = \"yes\"\n", {"FILE:1: ask-name must be true or false"}},
    ConfigCase{"StringAsANumber", "web = 8080\n", {"FILE:1: web must be a string (in double quotes)"}},
    ConfigCase{"ListOfOther", "door = [\"pager1\",\n  2]\n",
               {"FILE:2: door must be an array of strings ([\"...\", \"...\"])"}},
    ConfigCase{"BadAddress", "bbs-dir = \"bbs\"\ndoor = [\"pager1\"]\ntelnet = [\"127.0.0.1:23\", \"localhost\"]\n",
               {"FILE:3: telnet \"localhost\" must be HOST:PORT ([ADDRESS]:PORT for IPv6), the port 0 to 65535"}},
    ConfigCase{"BadWeb", "web = \"[::1]8080\"\n",
               {"FILE:1: web \"[::1]8080\" must be HOST:PORT ([ADDRESS]:PORT for IPv6), the port 1 to 65535 (0: any "
                "free one)"}},
    ConfigCase{"UrlWithAPassword", "webhook = \"https://me:secret@hooks.example/x\"\n",
               {"FILE:1: webhook \"https://me:secret@hooks.example/x\" must be an http:// or https:// address: it "
                "names a user or password; give those in the options for them (a password from a file)"}},
    ConfigCase{"Duplicate", "door = [\"pager1\"]\nnodes = \"1-2\"\ndoor = [\"pager2\"]\n",
               {"FILE:3: Error while parsing key-value pair: cannot redefine existing array 'door'"}},
    ConfigCase{"NoToml", "telnet: 127.0.0.1:23\n", {"FILE:1: Error while parsing key-value pair: expected '=', saw ':'"}},
    ConfigCase{"SeveralAtOnce", "nodes = 3\nweb = \"nowhere\"\nask-name = 1\n",
               {"FILE:1: nodes must be a string (in double quotes)",
                "FILE:2: web \"nowhere\" must be HOST:PORT ([ADDRESS]:PORT for IPv6), the port 1 to 65535 (0: any free "
                "one)",
                "FILE:3: ask-name must be true or false"}},
    // What is wrong only together is said at the line that holds the key
    // it is about.
    ConfigCase{"DoorsWithoutABbs", "web = \"127.0.0.1:0\"\ndoor = [\"pager1\"]\n",
               {"FILE:2: --door, --telnet, --rlogin, --ssh and --nodes are for the callers of a BBS directory (serve "
                "BBSDIR ...)"}},
    ConfigCase{"ABbsWithoutADoor", "\nbbs-dir = \"bbs\"\ntelnet = [\"127.0.0.1:0\"]\n",
               {"FILE:2: BBSDIR needs the door its callers get (--door pager1)"}}),
    [](const ::testing::TestParamInfo<ConfigCase>& p) { return std::string(p.param.name); });
// clang-format on

// The package's sample, as installed in /etc/vireo, is a file the service
// takes (its listeners are the socket units'); serve itself, with no
// socket passed, says it has nowhere to take callers.
TEST(ServeConfig, ThePackagesSampleIsWellAndNamesNoListener) {
  const std::string sample = std::string(VIREO_SOURCE_DIR) + "/packaging/system/serve.conf";
  const Ran check = RunVnode({VNODE_BIN, "check", "--config", sample});
  EXPECT_EQ(check.output, sample + ": all is well for vireo-node serve\n");
  EXPECT_EQ(check.status, 0);
  const std::string dir = TempDir();
  const Ran serve = RunVnode({VNODE_BIN, "serve", "--config", sample, "--state-dir", dir + "/state"});
  EXPECT_EQ(serve.output, "vireo-node serve: " + sample +
                              ":26: BBSDIR needs somewhere to take callers (--telnet, --rlogin or --ssh HOST:PORT)\n");
  EXPECT_EQ(serve.status, 1);
}

TEST(ServeConfig, ANamedFileThatIsMissingIsAnError) {
  const std::string dir = TempDir();
  const std::string file = dir + "/none.conf";
  const Ran check = RunVnode({VNODE_BIN, "check", "--config", file});
  EXPECT_EQ(check.output,
            file + ": cannot read it: No such file or directory\n" + file + ": 1 thing will not work as meant\n");
  EXPECT_EQ(check.status, 1);
  const Ran serve = RunVnode({VNODE_BIN, "serve", "--config", file, "--state-dir", dir + "/state"});
  EXPECT_EQ(serve.output, "vireo-node serve: " + file + ": cannot read it: No such file or directory\n");
  EXPECT_EQ(serve.status, 1);
  const Ran both = RunVnode({VNODE_BIN, "serve", "--config", file, "--no-config"});
  EXPECT_EQ(both.output, "vireo-node serve: --config and --no-config: one or the other\n");
  EXPECT_EQ(both.status, 1);
}

// The file gives the nodes and a door; the command line's doors count over
// the file's, and its silence about the nodes leaves the file's. Paths in
// the file are the file's directory's.
TEST(ServeConfig, TheCommandLineCountsOverTheFile) {
  Served::Options o;
  o.nodes = "1-3";
  o.config = "door = [\"/no/such/door\"]\nnodes = \"3-3\"\nask-name = true\nnode-dir = \"run\"\n";
  o.extra = {"--max-per-address", "5"};
  Served served(o);
  EXPECT_TRUE(served.WaitLog("settings from " + served.ConfigFile() + ", the command line over them")) << served.Log();
  const std::string dir = served.ConfigFile().substr(0, served.ConfigFile().rfind('/'));
  EXPECT_TRUE(served.WaitLog(dir + "/run")) << "node-dir from the file's directory: " << served.Log();
  Client c(Client::Telnet(served.Port("telnet")));
  ASSERT_TRUE(c.WaitText("Your name:")) << "ask-name from the file: " << c.Screen().Text();
  ASSERT_TRUE(c.WaitCharacterMode());
  c.Type("Rowan\r");
  ASSERT_TRUE(c.WaitMenu("pager1")) << "the command line's first door: " << c.Screen().Text() << served.Log();
  EXPECT_TRUE(served.WaitLog(": node 3 given: " + Pager(1))) << served.Log();
  c.Type("\r");
  ASSERT_TRUE(served.WaitSessions(1)) << served.Log();
  EXPECT_EQ(served.Sessions()[0]["node"], 3);
}

}  // namespace
}  // namespace callers
