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
  // Waits for a message that holds the text; every message read is kept.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = test_support::kPatience) {
    return WaitUntil(
        [&] {
          struct pollfd p = {fd_, POLLIN, 0};
          while (::poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) heard_ += std::string(buf, static_cast<size_t>(n)) + "\n";
          }
          return heard_.find(text) != std::string::npos;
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

TEST(DoorServerService, RefusesASocketItDoesNotKnow) {
  int port = 0;
  const int web = ListeningSocket(port);
  const std::string dir = TempDir();
  test_support::ProcessOptions p;
  p.argv = {
      "/bin/sh",     "-c",          "LISTEN_PID=$$ exec \"$0\" \"$@\"", VNODE_BIN, "serve", dir, "--door", "pager1",
      "--state-dir", dir + "/state"};
  p.env = test_support::ProgramEnvironment({"LISTEN_FDS=1", "LISTEN_FDNAMES=gopher", "XDG_RUNTIME_DIR=" + dir});
  p.fds = {{web, 3}};
  p.out = p.err = test_support::Stream::Collect();
  test_support::Process serve(p);
  ::close(web);
  EXPECT_EQ(serve.Wait(), 1);
  EXPECT_NE(serve.Output().find("vireo-node serve: the service manager passed a socket named \"gopher\"; its "
                                "FileDescriptorName= must be telnet, rlogin or ssh"),
            std::string::npos)
      << serve.Output();
}

}  // namespace
}  // namespace callers
