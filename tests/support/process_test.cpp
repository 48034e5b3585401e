// The launcher every whole-program test stands on: what the program gets
// (environment, descriptors, terminal), what comes back (output, exit
// code), and that a program which does not end is ended with everything it
// started.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace test_support {
namespace {

// Gone, or a zombie: killed and waiting for whoever inherited it to reap it.
bool Dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  return close == std::string::npos || all.compare(close, 3, ") Z") == 0;
}

ProcessOptions Shell(const std::string& script, const std::vector<std::string>& env = {}) {
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", script};
  o.env = ProgramEnvironment(env);
  o.out = o.err = Stream::Collect();
  return o;
}

TEST(ProgramEnvironment, DropsMachineSettingsLetsTheLastWinAndUnsets) {
  setenv("VIREO_COM1", "tcp:127.0.0.1:1", 1);
  setenv("VTEST_KEPT", "yes", 1);
  setenv("VTEST_GONE", "yes", 1);
  const std::vector<std::string> env =
      ProgramEnvironment({"VTEST_SET=1", "VIREO_AUDIO=none", "VTEST_SET=2", "VTEST_KEPT=again"}, {"VTEST_GONE"});
  unsetenv("VIREO_COM1");
  unsetenv("VTEST_KEPT");
  unsetenv("VTEST_GONE");
  auto count = [&](const std::string& entry) { return std::count(env.begin(), env.end(), entry); };
  auto named = [&](const std::string& name) {
    return std::count_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
  };
  EXPECT_EQ(named("VIREO_COM1"), 0) << "a machine setting of the shell reached the program";
  EXPECT_EQ(count("VIREO_AUDIO=none"), 1);
  EXPECT_EQ(count("VTEST_SET=2"), 1);
  EXPECT_EQ(named("VTEST_SET"), 1);
  EXPECT_EQ(count("VTEST_KEPT=again"), 1);
  EXPECT_EQ(named("VTEST_KEPT"), 1);
  EXPECT_EQ(named("VTEST_GONE"), 0);
}

TEST(Process, CollectsBothStreamsAndTellsTheExitCode) {
  struct Case {
    std::string script;
    int code;
    std::string output;
  } cases[] = {
      {"printf out; printf err >&2; exit 3", 3, "outerr"},
      {"printf \"$VTEST_WORD\"", 0, "given"},
      {"kill -TERM $$", 128 + SIGTERM, ""},
      {"exec /nonexistent/program", 127, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Process p(Shell(c.script, {"VTEST_WORD=given"}));
    EXPECT_EQ(p.Wait(), c.code);
    if (!c.output.empty()) {
      EXPECT_EQ(p.Output(), c.output);
    }
  }
}

TEST(Process, WorkingDirectoryAndAMissingOne) {
  ProcessOptions o = Shell("pwd");
  o.cwd = "/usr";
  Process here(std::move(o));
  EXPECT_EQ(here.Wait(), 0);
  EXPECT_EQ(here.Output(), "/usr\n");
  ProcessOptions missing = Shell("pwd");
  missing.cwd = "/nonexistent/directory";
  Process nowhere(std::move(missing));
  EXPECT_EQ(nowhere.Wait(), 126);
}

// The descriptor a test hands down arrives under the number asked for, and
// nothing else of the test's does.
TEST(Process, HandsDownOnlyTheDescriptorsAskedFor) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  int stray[2];
  ASSERT_EQ(pipe(stray), 0);  // not close-on-exec: only the launcher keeps it from the child
  // The shell's own test looks at the shell's own descriptors.
  const std::string script = "printf line >&3; for fd in 3 " + std::to_string(stray[0]) + " " +
                             std::to_string(stray[1]) +
                             "; do [ -e /proc/self/fd/$fd ] && echo \" has $fd\"; done; exit 0";
  ProcessOptions o = Shell(script);
  o.fds.emplace_back(sv[1], 3);
  Process p(std::move(o));
  EXPECT_EQ(p.Wait(), 0);
  char buf[16] = {};
  EXPECT_EQ(read(sv[0], buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "line");
  EXPECT_EQ(p.Output(), " has 3\n");
  for (int fd : {sv[0], sv[1], stray[0], stray[1]}) close(fd);
}

// A program that outlives its deadline is killed with what it started.
TEST(Process, ATimeOutKillsTheWholeGroup) {
  for (ProcessOptions::Group group : {ProcessOptions::Group::kSession, ProcessOptions::Group::kGroup}) {
    ProcessOptions o = Shell("sleep 600 & echo $!; wait");
    o.group = group;
    Process p(std::move(o));
    ASSERT_TRUE(p.WaitOutput("\n"));
    const pid_t grandchild = std::stoi(p.Output());
    EXPECT_EQ(p.Wait(std::chrono::milliseconds(200)), -1);
    EXPECT_FALSE(p.Running());
    EXPECT_TRUE(WaitUntil([&] { return Dead(grandchild); })) << "the sleep the program started still runs";
  }
}

TEST(Process, OnAPseudoTerminalOfItsOwn) {
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", "stty size; test -t 0 && echo terminal; read line; echo \"got $line\""};
  o.env = ProgramEnvironment({});
  o.pty = true;
  o.rows = 43;
  o.in = o.out = o.err = Stream::Terminal();
  o.collectTerminal = true;
  Process p(std::move(o));
  ASSERT_TRUE(p.WaitOutput("terminal")) << p.Output();
  p.Type("hello\r");
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_NE(p.Output().find("43 80"), std::string::npos) << p.Output();
  EXPECT_NE(p.Output().find("got hello"), std::string::npos) << p.Output();
}

TEST(Process, HangingUpTheTerminalSendsAHangUp) {
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", "echo ready; read line"};
  o.env = ProgramEnvironment({});
  o.pty = true;
  o.in = o.out = o.err = Stream::Terminal();
  o.collectTerminal = true;
  Process p(std::move(o));
  ASSERT_TRUE(p.WaitOutput("ready"));
  p.HangUp();
  EXPECT_EQ(p.Wait(), 128 + SIGHUP);
}

}  // namespace
}  // namespace test_support
