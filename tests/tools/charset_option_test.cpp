// vireo-node hands the caller's line to the door with the character set
// that suits the caller: auto for a telnet caller with an ANSI terminal,
// what --charset says when it is given.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// Runs the vireo-node program as a child process and compares the line it gives its door with the
// one expected. The door is a shell script that prints VIREO_COM1 between brackets; Reported cuts
// that text out of the captured output. Drop-file and refusal cases go through VNode, which
// returns after the program has ended. The --listen test cannot use it: there the program waits
// for a caller, so the test keeps its own pipe open, reads the chosen port from it and connects as
// that caller.
struct Result {
  int code;
  std::string out;
};

using test_support::TempDir;

// A door that only says which line it was given.
std::string LineReportingDoor(const std::string& dir) {
  std::string door = dir + "/door.sh";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script. Linux refuses to execute a file that is still open for writing, so it has to be closed
  // before the door is started.
  std::ofstream(door) << "#!/bin/sh\necho \"line=[$VIREO_COM1]\"\n";
  chmod(door.c_str(), 0755);
  return door;
}

std::string Reported(const std::string& out) {
  const size_t p = out.find("line=[");
  if (p == std::string::npos) return "(the door did not run)";
  // The 6 is the length of "line=[". For "line=[fd:3]" at p = 0 the bracket is at 10, so 10 - 0 -
  // 6 = 4 characters remain: "fd:3". An unset or empty variable gives "", which differs from the
  // text for a door that never ran.
  return out.substr(p + 6, out.find(']', p) - p - 6);
}

Result VNode(const std::string& args) {
  // Standard error is merged in, so refusals and the door's report arrive in one text. Input comes
  // from /dev/null, so the child cannot wait on the terminal of whoever runs the tests.
  FILE* p = popen((std::string(VNODE_BIN) + " " + args + " 2>&1 </dev/null").c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// DOOR32.SYS: comm type (0 local, 1 serial, 2 telnet) on descriptor 0, and
// the emulation (0 ASCII, 1 ANSI).
std::string Door32(int comm, int emulation) {
  return std::to_string(comm) + "\r\n0\r\n38400\r\nTest BBS\r\n1\r\nJane Real\r\nJaney\r\n50\r\n30\r\n" +
         std::to_string(emulation) + "\r\n1\r\n";
}

TEST(VireoNodeCharset, DropFileRunsGiveTelnetCallersAutoUnlessTold) {
  struct Case {
    int comm, emulation;
    std::string options;
    std::string line;
  } cases[] = {
      {2, 1, "", "fd:3,telnet=on,pace=off,charset=auto"},
      {2, 1, "--charset utf8", "fd:3,telnet=on,pace=off,charset=utf8"},
      {2, 1, "--charset=cp437", "fd:3,telnet=on,pace=off,charset=cp437"},
      {2, 0, "", "fd:3,telnet=on,pace=off"},  // a plain terminal would show the probe
      {2, 0, "--charset auto", "fd:3,telnet=on,pace=off,charset=auto"},
      {1, 1, "", "fd:3"},
      {1, 1, "--charset utf8", "fd:3,charset=utf8"},
      {2, 1, "--line stdio", "stdio"},  // the sysop's own line, as given
      {2, 1, "--line stdio --charset auto", "stdio,charset=auto"},
      {0, 1, "--charset utf8", ""},  // a local login has no line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.comm) + " " + std::to_string(c.emulation) + " " + c.options);
    const TempDir temp;
    const std::string& dir = temp;
    std::ofstream(dir + "/DOOR32.SYS") << Door32(c.comm, c.emulation);
    std::ofstream(dir + "/page.ini") << "";
    const Result r =
        VNode("door32 " + dir + "/DOOR32.SYS " + LineReportingDoor(dir) + " --pager-dir " + dir + " " + c.options);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Reported(r.out), c.line) << r.out;
  }
}

TEST(VireoNodeCharset, DoorSysSerialLineTakesTheCharsetAsked) {
  const TempDir temp;
  const std::string& dir = temp;
  std::vector<std::string> l(52, "");
  l[0] = "COM2:";
  l[1] = "38400";
  l[3] = "2";
  l[9] = "Jane Real";
  l[14] = "50";
  l[17] = "1800";
  l[19] = "GR";
  std::string text;
  for (const std::string& x : l) text += x + "\r\n";
  std::ofstream(dir + "/DOOR.SYS") << text;
  std::ofstream(dir + "/page.ini") << "";
  const std::string door = LineReportingDoor(dir);
  EXPECT_EQ(Reported(VNode("doorsys " + dir + "/DOOR.SYS " + door + " --pager-dir " + dir).out), "/dev/ttyS1");
  EXPECT_EQ(Reported(VNode("doorsys " + dir + "/DOOR.SYS " + door + " --pager-dir " + dir + " --charset utf8").out),
            "/dev/ttyS1,charset=utf8");
}

TEST(VireoNodeCharset, ABadCharsetIsRefusedBeforeAnythingRuns) {
  const TempDir temp;
  const std::string& dir = temp;
  std::ofstream(dir + "/DOOR32.SYS") << Door32(2, 1);
  std::ofstream(dir + "/page.ini") << "";
  const std::string door = LineReportingDoor(dir);
  // The first two cases have a value that is not accepted, "UTF-8" showing that the spelling must
  // be exact. The third has a good value but no --listen, so there is no caller's line to apply it
  // to.
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      {"door32 " + dir + "/DOOR32.SYS " + door + " --pager-dir " + dir + " --charset latin1",
       "--charset must be utf8, cp437 or auto"},
      {"run " + dir + " " + door + " --listen 127.0.0.1:0 --charset UTF-8", "--charset must be utf8, cp437 or auto"},
      {"run " + dir + " " + door + " --charset utf8", "--charset is for the caller's line of --listen"},
  };
  for (const Case& c : cases) {
    const Result r = VNode(c.args);
    EXPECT_EQ(r.code, 1) << c.args;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("line=["), std::string::npos) << "the door ran: " << r.out;
  }
}

// run --listen: the node's graphics decide, --charset overrides.
TEST(VireoNodeCharset, ListenRunGivesAnAnsiCallerAuto) {
  struct Case {
    const char* graphics;
    std::string options;
    std::string line;
  } cases[] = {
      {"ANS", "", "fd:3,telnet=on,charset=auto"},
      {"ASC", "", "fd:3,telnet=on"},
      {"ANS", "--charset utf8", "fd:3,telnet=on,charset=utf8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.graphics) + " " + c.options);
    const TempDir temp;
    const std::string& dir = temp;
    ASSERT_EQ(VNode("init " + dir + "/node --graphics " + c.graphics).code, 0);
    FILE* p = popen((std::string(VNODE_BIN) + " run " + dir + "/node " + LineReportingDoor(dir) +
                     " --listen 127.0.0.1:0 --hangup-after 1 " + c.options + " 2>&1 </dev/null")
                        .c_str(),
                    "r");
    std::string out;
    char buf[4096];
    int port = 0;
    while (port == 0 && fgets(buf, sizeof buf, p)) {
      out += buf;
      const char* at = std::strstr(buf, "127.0.0.1:");
      if (at) port = std::atoi(at + 10);
    }
    ASSERT_GT(port, 0) << out;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    for (ssize_t n; (n = read(fileno(p), buf, sizeof buf)) > 0;) {
      out.append(buf, static_cast<size_t>(n));
      if (out.find("line=[") != std::string::npos) close(fd);  // the caller hangs up once the door has run
    }
    pclose(p);
    EXPECT_EQ(Reported(out), c.line) << out;
  }
}

}  // namespace
