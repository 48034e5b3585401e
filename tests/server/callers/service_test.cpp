// serve as a systemd service runs it: its listening sockets handed over
// (socket activation), readiness and the watchdog told on the notify
// socket, stopping told at its end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>

#include "tests/server/callers/callers.h"

namespace callers {
namespace {

// A listening socket on a free loopback port, as a socket unit opens it.
int ListeningSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    ADD_FAILURE() << "cannot listen";
  port = ntohs(a.sin_port);
  return fd;
}

// The service manager's end of NOTIFY_SOCKET: what serve tells it.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "cannot bind " << path;
  }
  ~NotifySocket() { ::close(fd_); }
  // Waits for a message that holds the text (after the first `from`
  // characters of all heard); every message read is kept.
  bool WaitFor(const std::string& text, size_t from = 0, std::chrono::milliseconds limit = test_support::kPatience) {
    return WaitUntil(
        [&] {
          struct pollfd p = {fd_, POLLIN, 0};
          while (::poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) heard_ += std::string(buf, static_cast<size_t>(n)) + "\n";
          }
          return heard_.find(text, from) != std::string::npos;
        },
        limit);
  }
  const std::string& Heard() const { return heard_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::string heard_;
};

TEST(DoorServerService, TakesTheSocketsItIsGivenAndTellsTheServiceManager) {
  int telnetPort = 0, sshPort = 0;
  const int telnet = ListeningSocket(telnetPort);
  const int ssh = ListeningSocket(sshPort);
  const std::string dir = TempDir();
  NotifySocket manager(dir + "/notify");
  Served::Options o;
  o.listeners = {"--rlogin", "127.0.0.1:0"};  // opened by serve itself besides
  o.sockets = {{telnet, 3}, {ssh, 4}};
  o.env = {"LISTEN_FDNAMES=telnet:ssh", "NOTIFY_SOCKET=" + dir + "/notify", "WATCHDOG_USEC=400000"};
  Served served(o);
  ::close(telnet);
  ::close(ssh);
  EXPECT_EQ(served.Port("telnet"), telnetPort) << served.Log();
  EXPECT_EQ(served.Port("ssh"), sshPort) << served.Log();
  EXPECT_NE(served.Port("rlogin"), 0);
  EXPECT_TRUE(manager.WaitFor("READY=1")) << manager.Heard();
  EXPECT_TRUE(manager.WaitFor("WATCHDOG=1")) << "a sign of life within the watchdog's time: " << manager.Heard();

  Client c(Client::Telnet(telnetPort));
  ASSERT_TRUE(c.WaitMenu()) << c.Screen().Text() << served.Log();
  c.Type("\r");
  ASSERT_TRUE(served.WaitSessions(1));
  ASSERT_EQ(::kill(served.Process().Pid(), SIGTERM), 0);
  EXPECT_EQ(served.Process().Wait(), 0);
  EXPECT_TRUE(manager.WaitFor("STOPPING=1")) << manager.Heard();
}

// What serve says of one socket a service manager passes it, named so.
std::string RefusalOfASocketNamed(const std::string& name) {
  int port = 0;
  const int fd = ListeningSocket(port);
  const std::string dir = TempDir();
  test_support::ProcessOptions p;
  p.argv = {
      "/bin/sh",     "-c",          "LISTEN_PID=$$ exec \"$0\" \"$@\"", VNODE_BIN, "serve", dir, "--door", "pager1",
      "--state-dir", dir + "/state"};
  p.env = test_support::ProgramEnvironment({"LISTEN_FDS=1", "LISTEN_FDNAMES=" + name, "XDG_RUNTIME_DIR=" + dir});
  p.fds = {{fd, 3}};
  p.out = p.err = test_support::Stream::Collect();
  test_support::Process serve(p);
  ::close(fd);
  EXPECT_EQ(serve.Wait(), 1);
  return serve.Output();
}

TEST(DoorServerService, RefusesASocketItDoesNotKnow) {
  const std::string said = RefusalOfASocketNamed("gopher");
  EXPECT_NE(said.find("vireo-node serve: the service manager passed a socket named \"gopher\"; its "
                      "FileDescriptorName= must be telnet, rlogin or ssh"),
            std::string::npos)
      << said;
}

// The web console's HTTP server binds its own address and cannot take a
// socket: a socket unit for it is refused with why, rather than left
// holding the port the console then fails to bind.
TEST(DoorServerService, RefusesASocketForTheWebConsole) {
  const std::string said = RefusalOfASocketNamed("web");
  EXPECT_NE(said.find("vireo-node serve: the service manager passed a socket named \"web\": the web console cannot "
                      "take a socket, it listens where --web says itself (remove the web socket unit)"),
            std::string::npos)
      << said;
}

// SIGHUP, as `systemctl reload` sends it: the caller connected stays at
// the door and keeps working; a listener the file no longer names stops
// taking callers, a new one takes them with the settings now given; what
// takes a restart is said to be kept; a file with a mistake changes
// nothing. The service manager hears of the reload and of its end.
TEST(DoorServerService, AReloadKeepsTheCallersAndFollowsTheFile) {
  const std::string dir = TempDir();
  NotifySocket manager(dir + "/notify");
  Served::Options o;
  o.nodes = "1-3";
  o.defaultListeners = false;
  o.config = "telnet = [\"127.0.0.1:0\"]\n";
  o.env = {"NOTIFY_SOCKET=" + dir + "/notify"};
  Served served(o);
  const int before = served.Port("telnet");
  ASSERT_TRUE(manager.WaitFor("READY=1")) << manager.Heard();
  Client first(Client::Telnet(before));
  ASSERT_TRUE(first.WaitMenu()) << first.Screen().Text() << served.Log();

  served.WriteConfig("telnet = [\"127.0.0.2:0\"]\nask-name = true\nnode-dir = \"run\"\n");
  const std::string said = served.Reload();
  EXPECT_NE(said.find("telnet 127.0.0.1:" + std::to_string(before) + " closed"), std::string::npos) << said;
  const int after = PortIn(said, "telnet 127.0.0.2", "opened");
  ASSERT_NE(after, 0) << said;
  EXPECT_NE(said.find("; ask-name on\n"), std::string::npos) << said;
  // Said on the line after the reload's.
  EXPECT_TRUE(served.WaitLog("vireo-node serve: kept as they were until a restart: node-dir\n")) << served.Log();
  ASSERT_TRUE(manager.WaitFor("RELOADING=1")) << manager.Heard();
  EXPECT_TRUE(manager.WaitFor("READY=1", manager.Heard().rfind("RELOADING=1"))) << manager.Heard();

  first.Type("1");
  EXPECT_TRUE(first.WaitText("Password")) << "the caller's door goes on: " << first.Screen().Text();
  RawConnection gone(before);
  EXPECT_FALSE(gone.Connected()) << "the listener no longer named takes no callers";
  Client second(Client::Telnet(after, "127.0.0.2"));
  ASSERT_TRUE(second.WaitText("Your name:")) << second.Screen().Text() << served.Log();
  ASSERT_TRUE(second.WaitCharacterMode());
  second.Type("Ash\r");
  ASSERT_TRUE(second.WaitMenu()) << second.Screen().Text();

  served.WriteConfig("telnet = [\"127.0.0.3:0\"]\nnodes = 2\n");
  const std::string refused = served.Reload();
  EXPECT_NE(refused.find("vireo-node serve: reload: " + served.ConfigFile() +
                         ":2: nodes must be a string (in double quotes)\n"),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find("vireo-node serve: reload refused: " + served.ConfigFile() +
                         " has 1 problem; the settings stay as they were\n"),
            std::string::npos)
      << refused;
  Client third(Client::Telnet(after, "127.0.0.2"));
  EXPECT_TRUE(third.WaitText("Your name:")) << "the listener and ask-name as they were: " << third.Screen().Text();
  third.HangUp();

  first.HangUp();
  second.Type("\r");
  ASSERT_TRUE(served.WaitSessions(2)) << served.Log();
  std::map<int, std::string> byNode;
  for (const auto& s : served.Sessions()) byNode[s["node"]] = s["who"];
  EXPECT_EQ(byNode, (std::map<int, std::string>{{1, "Guest"}, {2, "Ash"}}));
}

// A listener the new file names that cannot be opened (its port is taken)
// refuses the whole reload: what else the file changed does not change,
// and the listeners stay as they were.
TEST(DoorServerService, AListenerThatCannotBeOpenedChangesNothing) {
  int taken = 0;
  const int holder = ListeningSocket(taken);
  Served::Options o;
  o.defaultListeners = false;
  o.config = "telnet = [\"127.0.0.1:0\"]\n";
  Served served(o);
  const int port = served.Port("telnet");
  served.WriteConfig("telnet = [\"127.0.0.1:0\", \"127.0.0.1:" + std::to_string(taken) + "\"]\nask-name = true\n");
  const std::string said = served.Reload();
  EXPECT_NE(said.find("vireo-node serve: reload refused: cannot listen for telnet on 127.0.0.1:" +
                      std::to_string(taken) + ": Address already in use; the settings stay as they were\n"),
            std::string::npos)
      << said;
  ::close(holder);
  Client c(Client::Telnet(port));
  EXPECT_TRUE(c.WaitMenu()) << "the old listener, and no name asked: " << c.Screen().Text();
  c.Type("\r");
  ASSERT_TRUE(served.WaitSessions(1)) << served.Log();
}

// The nodes of a new file are for the callers to come: a node that is no
// longer given stays its caller's until their door ends, and is not given
// again after.
TEST(DoorServerService, ANodeNoLongerGivenStaysItsCallersUntilTheDoorEnds) {
  Served::Options o;
  o.nodes = "1-3";
  o.config = "nodes = \"1-2\"\n";
  Served served(o);
  const int port = served.Port("telnet");
  Client first(Client::Telnet(port));
  ASSERT_TRUE(first.WaitMenu()) << first.Screen().Text();
  served.WriteConfig("nodes = \"2-3\"\n");
  const std::string said = served.Reload();
  EXPECT_NE(said.find("vireo-node serve: reloaded " + served.ConfigFile() + ": nodes 2-3\n"), std::string::npos)
      << said;
  Client second(Client::Telnet(port));
  ASSERT_TRUE(second.WaitMenu()) << second.Screen().Text();
  EXPECT_TRUE(served.WaitLog(": node 2 given")) << served.Log();
  first.Type("\r");
  ASSERT_TRUE(served.WaitSessions(1)) << served.Log();
  EXPECT_EQ(served.Sessions()[0]["node"], 1);
  Client third(Client::Telnet(port));
  ASSERT_TRUE(third.WaitMenu()) << third.Screen().Text();
  EXPECT_TRUE(served.WaitLog(": node 3 given")) << served.Log();
  EXPECT_EQ(ReceiveUntilClosed(port), "All nodes are busy, please call again.\r\n") << "node 1 is not given again";
  second.Type("\r");
  third.Type("\r");
  ASSERT_TRUE(served.WaitSessions(3)) << served.Log();
}

}  // namespace
}  // namespace callers
