// What the door server keeps from callers who would take more than their
// share: connections at once from one address, a flood of new ones, a
// handshake that never ends; and its listeners on IPv6.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/server/callers/callers.h"

namespace callers {
namespace {

const std::string kAddressRefusal = "Too many connections from your address, please call again later.\r\n";

TEST(DoorServerLimits, AnAddressHasSoManyConnectionsAtOnceAndOthersAreNotHeldToIt) {
  Served::Options o;
  o.nodes = "1-4";
  o.extra = {"--max-per-address", "2"};
  Served served(o);
  // Two RLogin connections that never greet: in their handshake, counted.
  RawConnection a(served.Port("rlogin")), b(served.Port("rlogin"));
  ASSERT_TRUE(a.Connected() && b.Connected());
  ASSERT_TRUE(WaitUntil([&] {
    const std::string log = served.Log();
    size_t n = 0;
    for (size_t at = log.find(": connected"); at != std::string::npos; at = log.find(": connected", at + 1)) ++n;
    return n >= 2;
  }));
  EXPECT_EQ(ReceiveUntilClosed(served.Port("telnet")), kAddressRefusal);
  EXPECT_TRUE(served.WaitLog(": refused: 2 connections from 127.0.0.1 already")) << served.Log();
  // Another address is its own.
  RawConnection other(served.Port("telnet"), "127.0.0.2");
  EXPECT_EQ(other.Receive(5s).substr(0, 1), "\xff") << "telnet's offers, not a refusal";
  // One goes; the address may have another.
  a.Close();
  ASSERT_TRUE(served.WaitLog(": hung up before the door")) << served.Log();
  RawConnection again(served.Port("telnet"));
  EXPECT_EQ(again.Receive(5s).substr(0, 1), "\xff") << served.Log();
}

// After a burst of ten, one new connection a second (--rate-per-address
// 60): the eleventh waits for its turn, the others' addresses do not.
TEST(DoorServerLimits, AFloodFromOneAddressIsHeldBackAndNoOtherIs) {
  Served::Options o;
  o.nodes = "1-12";
  o.extra = {"--rate-per-address", "60", "--max-per-address", "0"};
  Served served(o);
  for (int k = 0; k < 10; ++k) {
    RawConnection quick(served.Port("telnet"));
    ASSERT_TRUE(quick.Connected());
    EXPECT_EQ(quick.Receive(5s).substr(0, 1), "\xff") << k << served.Log();
  }
  RawConnection held(served.Port("telnet"));
  ASSERT_TRUE(served.WaitLog(": held back: too many new connections from 127.0.0.1")) << served.Log();
  RawConnection elsewhere(served.Port("telnet"), "127.0.0.3");
  EXPECT_EQ(elsewhere.Receive(5s).substr(0, 1), "\xff") << "another address is not held";
  elsewhere.Close();
  // Its turn comes within the second, never before it is due.
  EXPECT_EQ(held.Receive(300ms), "") << "went on before its turn";
  EXPECT_EQ(held.Receive(5s).substr(0, 1), "\xff") << served.Log();
}

// A connection that says nothing holds no node for ever: it is dropped
// after ten seconds.
TEST(DoorServerLimits, AHandshakeThatNeverEndsIsDroppedAfterTenSeconds) {
  Served::Options o;
  o.nodes = "1-1";
  Served served(o);
  RawConnection silent(served.Port("rlogin"));
  ASSERT_TRUE(silent.Connected());
  const auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(silent.ClosedByServer(20s));
  EXPECT_GE(std::chrono::steady_clock::now() - since, 9s);
  EXPECT_TRUE(served.WaitLog(": dropped: no handshake within 10 s")) << served.Log();
  Client next(Client::Telnet(served.Port("telnet")));
  EXPECT_TRUE(next.WaitMenu()) << "the node is free again";
}

int OpenDescriptors(pid_t pid) {
  int n = 0;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  while (d && readdir(d)) ++n;
  if (d) closedir(d);
  return n - 2;  // . and ..
}

// The CPU time a process has used, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int k = 3; k <= 15 && fields >> f; ++k) {
    if (k == 14) utime = std::stol(f);
    if (k == 15) stime = std::stol(f);
  }
  return utime + stime;
}

// Out of descriptors, the server cannot take the next caller: it waits in
// the backlog, and the server sleeps (no loop that wakes for the listener
// again and again) until a connection ends, then takes it.
TEST(DoorServerLimits, ACallerBeyondTheDescriptorsWaitsWithoutTheServerSpinning) {
  Served::Options o;
  o.nodes = "1-4";
  Served served(o);
  const pid_t pid = served.Process().Pid();
  const int open = OpenDescriptors(pid);
  {
    test_support::ProcessOptions limit;
    const std::string n = std::to_string(open + 2);
    limit.argv = {Which("prlimit"), "--pid", std::to_string(pid), "--nofile=" + n + ":" + n};
    limit.env = test_support::ProgramEnvironment({});
    test_support::Process p(limit);
    ASSERT_EQ(p.Wait(), 0);
  }
  RawConnection a(served.Port("rlogin")), b(served.Port("rlogin"));
  ASSERT_TRUE(served.WaitLog("127.0.0.1:")) << served.Log();
  RawConnection waiting(served.Port("telnet"));
  ASSERT_TRUE(served.WaitLog("cannot take a caller: Too many open files")) << served.Log();
  const long before = CpuTicks(pid);
  // The two say nothing and are dropped after ten seconds; then the one
  // waiting is taken and offered telnet's options.
  EXPECT_EQ(waiting.Receive(20s).substr(0, 1), "\xff") << served.Log();
  EXPECT_TRUE(served.WaitLog(": dropped: no handshake within 10 s")) << served.Log();
  const long spent = CpuTicks(pid) - before;
  EXPECT_LT(spent, sysconf(_SC_CLK_TCK)) << "CPU ticks while waiting ten seconds";
}

TEST(DoorServerLimits, CallersComeByIpv6Too) {
  Served::Options o;
  o.listeners = {"--telnet", "[::1]:0", "--telnet", "127.0.0.1:0"};
  Served served(o);
  ASSERT_EQ(served.Listening().size(), 2u);
  EXPECT_EQ(served.Listening()[0].rfind("telnet [::1]:", 0), 0u) << served.Listening()[0];
  Client c(Client::Telnet(served.Port("telnet"), "::1"));
  ASSERT_TRUE(c.WaitMenu()) << c.Screen().Text() << served.Log();
  EXPECT_TRUE(served.WaitLog("telnet [::1]:")) << served.Log();
  c.Type("\r");
  ASSERT_TRUE(served.WaitSessions(1));
  EXPECT_EQ(served.Sessions()[0]["from"], "::1");
}

}  // namespace
}  // namespace callers
