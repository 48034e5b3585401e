// --on-page: the command gets the page in its environment, never through a
// shell; its failure is told and is not the hub's; serve runs it for a real
// page and ends cleanly on SIGTERM.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "tests/hub/hub_fixture.h"
#include "tests/support/console_viewer.h"
#include "tools/vireo-node/hub/on_page.h"

namespace hub_test {
namespace {

using vnode::hub::OnPage;
using vnode::hub::ServeContext;

// Splits each line at its first '=', so a value may hold more of them. Lines without one are
// skipped, and of two lines with the same name the later wins. A value with a line break in it
// would lose its tail.
std::map<std::string, std::string> EnvFile(const std::string& path) {
  std::map<std::string, std::string> env;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

Event PageOn(const std::string& id, const std::string& caller, const std::string& reason) {
  Event e;
  e.kind = Event::Kind::kPaging;
  e.node.id = id;
  e.node.caller = caller;
  e.node.operatorHandle = "Sysop";
  e.node.reason = reason;
  e.node.seconds = 30;
  e.node.state = Node::State::kPaging;
  return e;
}

// run is declared before context, so the hub is started before its pointer is copied and is
// destroyed after the context. The pointer is null if the hub did not start, which is why tests
// check r.run.hub before building an OnPage.
struct OnPageRun {
  HubRun run{{}, ""};
  ServeContext context;
  explicit OnPageRun(std::vector<std::string> argv) {
    context.hub = run.hub.get();
    context.onPage = std::move(argv);
    // Shares the hub's own log and its mutex, so a test that compares Log() as a whole also proves
    // that the hub added no line of its own.
    context.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> g(run.m);
      run.log.push_back(line);
    };
    context.answerUrl = [](const std::string& id) { return vnode::hub::NodeViewUrl("127.0.0.1", 8080, id); };
  }
};

TEST(OnPage, TheCommandGetsThePageInItsEnvironmentAsItIs) {
  const std::string dir = TempDir();
  const std::string out = dir + "/env";
  // The test's command writes what it was given; the caller's text is
  // full of what a shell would act on.
  OnPageRun r({"env"});
  // With sh -c, the first argument after the script becomes $0. The output path thus reaches the
  // script as a value and is not pasted into its text. This replaces the constructor's argv before
  // OnPage sees the context.
  r.context.onPage = {"/bin/sh", "-c", "env > \"$0\"", out};
  ASSERT_TRUE(r.run.hub) << r.run.error;
  {
    OnPage onPage(r.context);
    // If a shell evaluated this caller name, the touch would leave a file called pwned, which is
    // looked for below.
    onPage.OnEvent(PageOn("3", "Eve $(touch " + dir + "/pwned); `id`", "a;b|c && d"));
    // Running() falls to zero once Reap() has collected the ended child, so the loop has to call
    // both. Waiting for the end also means the output file is complete when it is read.
    ASSERT_TRUE(WaitUntil([&] {
      onPage.Reap();
      return onPage.Running() == 0;
    }));
  }
  const std::map<std::string, std::string> env = EnvFile(out);
  EXPECT_EQ(env.at("VIREO_NODE"), "3");
  EXPECT_EQ(env.at("VIREO_CALLER"), "Eve $(touch " + dir + "/pwned); `id`");
  EXPECT_EQ(env.at("VIREO_OPERATOR"), "Sysop");
  EXPECT_EQ(env.at("VIREO_REASON"), "a;b|c && d");
  EXPECT_EQ(env.at("VIREO_SECONDS"), "30");
  EXPECT_EQ(env.at("VIREO_ANSWER_URL"), "http://127.0.0.1:8080/node/3");
  EXPECT_FALSE(fs::exists(dir + "/pwned")) << "caller text reached a shell";
  EXPECT_EQ(r.run.Log(), "") << "a command that did its work is not logged";
  fs::remove_all(dir);
}

TEST(OnPage, AnOldValueOfAPageVariableIsReplaced) {
  // Put into the test's own process because Environment starts from what the process inherited. It
  // is unset right after the call so that later tests do not see it.
  setenv("VIREO_CALLER", "stale", 1);
  Node n = PageOn("2", "Fresh", "r").node;
  const std::vector<std::string> env = OnPage::Environment(n, "http://[::1]:1/node/2");
  unsetenv("VIREO_CALLER");
  // Both counts matter: with the two entries side by side, which one a program reads would depend
  // on its lookup.
  EXPECT_EQ(std::count(env.begin(), env.end(), "VIREO_CALLER=Fresh"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "VIREO_CALLER=stale"), 0);
  // An IPv6 host gets brackets, or its colons would run into the one before the port.
  EXPECT_EQ(vnode::hub::NodeViewUrl("::1", 1, "2"), "http://[::1]:1/node/2");
}

TEST(OnPage, ACommandThatFailsOrCannotBeRunIsLoggedAndTheHubGoesOn) {
  // Three ways to fail: the program cannot be started, it exits with a nonzero status, or a signal
  // ends it. The first is logged with the node and the system's error text, the other two with how
  // the command ended.
  const struct {
    std::vector<std::string> argv;
    const char* logged;
  } cases[] = {
      {{"/nonexistent/notify"},
       "node 4: cannot run the --on-page command /nonexistent/notify: No such file or directory"},
      {{"/bin/sh", "-c", "exit 3"}, "the --on-page command /bin/sh ended with exit status 3"},
      {{"/bin/sh", "-c", "kill -TERM $$"}, "the --on-page command /bin/sh was ended by signal 15"},
  };
  for (const auto& c : cases) {
    OnPageRun r(c.argv);
    ASSERT_TRUE(r.run.hub) << r.run.error;
    OnPage onPage(r.context);
    onPage.OnEvent(PageOn("4", "Jane", "why"));
    // Waits for the log line as well as for the child, since the comparison below needs both to be
    // settled.
    ASSERT_TRUE(WaitUntil([&] {
      onPage.Reap();
      return onPage.Running() == 0 && !r.run.Log().empty();
    })) << c.logged;
    // Log() adds a line break to each entry, so equality here means exactly one line was logged.
    EXPECT_EQ(r.run.Log(), std::string(c.logged) + "\n");
    EXPECT_TRUE(r.run.hub->Nodes().empty()) << "the hub still answers";
  }
}

TEST(OnPage, AnotherHubsPageIsNotRunHere) {
  const std::string dir = TempDir();
  OnPageRun r({"/bin/sh", "-c", "touch \"$0\"", dir + "/ran"});
  ASSERT_TRUE(r.run.hub) << r.run.error;
  OnPage onPage(r.context);
  Event e = PageOn("far/1", "Jane", "why");
  // The one difference from a page that would run the command.
  e.node.remote = true;
  onPage.OnEvent(e);
  // No wait is needed: with no command started, the file cannot turn up later either.
  EXPECT_EQ(onPage.Running(), 0u);
  EXPECT_FALSE(fs::exists(dir + "/ran"));
  fs::remove_all(dir);
}

// serve as a sysop starts it: a door on a node directory pages, the command
// runs with the page's link, and SIGTERM ends serve with status 0.
TEST(Serve, RunsTheOnPageCommandForADoorsPageAndEndsOnSigterm) {
  Place place;
  const std::string runtime = place.dir + "/run";
  mkdir(runtime.c_str(), 0700);
  const std::string envOut = place.dir + "/page.env";
  test_support::ProcessOptions o;
  // Port 0 lets the system pick a free port, so the test reads the real one from the output later.
  // --on-page comes last because it takes all the arguments after it as the command.
  o.argv = {VNODE_BIN,     "serve",        "--state-dir",  place.dir + "/state", "--web",
            "127.0.0.1:0", "--node-dir",   place.consoles, "--on-page",          "/bin/sh",
            "-c",          "env > \"$0\"", envOut};
  // A runtime directory of the test's own keeps serve away from doors that the user running the
  // tests may have open.
  o.env = test_support::ProgramEnvironment({"XDG_RUNTIME_DIR=" + runtime});
  o.out = o.err = test_support::Stream::Collect();
  test_support::Process serve(o);
  // The door is started after this line appears, so serve is seen finding a door that comes later,
  // in the directory given by --node-dir.
  ASSERT_TRUE(serve.WaitOutput("following the doors of " + runtime + "/vireo, " + place.consoles)) << serve.Output();
  struct stat st;
  ASSERT_EQ(stat((place.dir + "/state").c_str(), &st), 0);
  // serve made this directory itself, open to its owner alone. The mask removes the file type bits
  // that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Door door(place, place.Socket());
  ASSERT_TRUE(serve.WaitOutput("following node 1")) << serve.Output();
  test_support::ConsoleViewer sysop(place.Socket());
  ASSERT_TRUE(sysop.Shows("Chose A Numba"));
  // The last line typed, "serve me", is the reason that comes back in VIREO_REASON and in the log.
  sysop.Type("1vireo\rserve me\r");
  // The shell creates the file before env writes to it, so its mere existence proves nothing. The
  // wait is for the variable itself.
  ASSERT_TRUE(WaitUntil([&] { return EnvFile(envOut).count("VIREO_ANSWER_URL") == 1; })) << serve.Output();
  const std::map<std::string, std::string> env = EnvFile(envOut);
  // Any free port: the link names the one the web console listens on.
  const std::string said = serve.Output(), at = "listening at http://127.0.0.1:";
  const size_t from = said.find(at);
  ASSERT_NE(from, std::string::npos) << said;
  const std::string port = said.substr(from + at.size(), said.find('/', from + at.size()) - from - at.size());
  EXPECT_EQ(env.at("VIREO_ANSWER_URL"), "http://127.0.0.1:" + port + "/node/1");
  EXPECT_EQ(env.at("VIREO_REASON"), "serve me");
  EXPECT_EQ(env.at("VIREO_CALLER"), "Demo Caller");
  EXPECT_TRUE(serve.WaitOutput("node 1: Demo Caller is paging Sysop for 30 seconds: serve me")) << serve.Output();
  // Space with scan code 57 answers the page. It arrives over the console socket, so serve names
  // the source as attach.
  sysop.Key(' ', 57);
  EXPECT_TRUE(serve.WaitOutput("node 1: the page was answered from attach")) << serve.Output();
  EXPECT_TRUE(serve.WaitOutput("node 1 ended with exit code 0")) << serve.Output();
  EXPECT_EQ(door.process().Wait(), 0);

  kill(serve.Pid(), SIGTERM);
  EXPECT_EQ(serve.Wait(), 0) << serve.Output();
  EXPECT_NE(serve.Output().find("ending (Terminated)"), std::string::npos) << serve.Output();
  // The line break matters: the runtime directory's path, printed at the start, also holds "vireo"
  // but with a comma after it.
  EXPECT_EQ(serve.Output().find("vireo\n"), std::string::npos) << "keys are never logged";
  // Read after serve has ended, so nothing is still being written to it.
  const std::string pages = ReadFile(place.dir + "/state/pages.jsonl");
  EXPECT_NE(pages.find(R"("outcome":"answered")"), std::string::npos) << pages;
}

TEST(Serve, RefusesWhatItCannotUse) {
  const std::string dir = TempDir();
  // An IPv6 address without brackets is refused because its port cannot be told apart, and 65536
  // is one above the highest port.
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--web", "8080"}, "--web must be HOST:PORT"},
      {{"--web", "::1:8080"}, "--web must be HOST:PORT"},
      {{"--web", "127.0.0.1:65536"}, "--web must be HOST:PORT"},
      {{"--node-dir", dir + "/missing"}, "cannot use the directory " + dir + "/missing"},
      {{"--on-page"}, "option --on-page needs CMD ARG..."},
      {{"--state-dir", "/proc/vireo-state"}, "cannot make the state directory /proc/vireo-state"},
      // One operand is the door server's BBS directory, which needs its door.
      {{"bbs", "extra"}, "unexpected argument \"extra\""},
      {{"bbs"}, "BBSDIR needs the door its callers get"},
      // What follows --on-page is the command's, even what looks like an
      // option of serve's.
      {{"--node-dir", dir + "/missing", "--on-page", "notify", "--web", "nonsense"},
       "cannot use the directory " + dir + "/missing"},
  };
  for (const auto& c : cases) {
    // The case's arguments follow this --state-dir, so a case that gives its own overrides it, as
    // the /proc one relies on.
    std::vector<std::string> argv = {VNODE_BIN, "serve", "--state-dir", dir + "/state"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out;
    // Each refusal must end serve by itself with status 1, since RunToEnd waits for the program to
    // finish.
    EXPECT_EQ(RunToEnd(argv, &out, {"XDG_RUNTIME_DIR=" + dir}), 1) << out;
    EXPECT_NE(out.find("vireo-node serve: " + c.said), std::string::npos) << out;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hub_test
