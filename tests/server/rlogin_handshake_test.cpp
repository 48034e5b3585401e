// The door server's side of an RLogin greeting: what is accepted and told,
// what is refused, and the window size asked for after it.
#include <gtest/gtest.h>

#include <string>

#include "tools/vireo-node/server/rlogin_handshake.h"

namespace vnode::server {
namespace {

using namespace std::chrono_literals;

const Clock::time_point kT0 = Clock::time_point{} + 1h;
const std::vector<std::string> kDoors = {"pager1", "pager2", "/opt/doors/pager3"};

std::string Greeting(const std::string& client, const std::string& server, const std::string& terminal) {
  return std::string(1, '\0') + client + '\0' + server + '\0' + terminal + '\0';
}
std::string Window(int rows, int cols) {
  std::string w("\xff\xffss", 4);
  for (int v : {rows, cols, 0, 0}) {
    w += static_cast<char>(v >> 8);
    w += static_cast<char>(v & 0xFF);
  }
  return w;
}

void Feed(RloginHandshake& h, const std::string& bytes, Clock::time_point now) {
  h.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
}

TEST(RloginHandshake, AGreetingIsAnsweredAndTheWindowSizeAskedFor) {
  struct Case {
    std::string greeting;
    std::string name, door, terminal;
    long speed;
  } cases[] = {
      {Greeting("Rowan Ashby", "pager2", "ansi-bbs/38400"), "Rowan Ashby", "pager2", "ansi-bbs", 38400},
      {Greeting("rowan", "PAGER2", "xterm"), "rowan", "pager2", "xterm", 0},
      {Greeting("rowan", "rowan", "vt100/9600"), "rowan", "pager1", "vt100", 9600},  // not a door: the first
      {Greeting("rowan", "", "/"), "rowan", "pager1", "", 0},
      {Greeting("rowan", "pager3", "ansi"), "rowan", "/opt/doors/pager3", "ansi", 0},  // by its file name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.greeting));
    for (bool bytewise : {false, true}) {
      RloginHandshake h(kDoors);
      if (bytewise) {
        for (char b : c.greeting) Feed(h, std::string(1, b), kT0);
      } else {
        Feed(h, c.greeting, kT0);
      }
      ASSERT_TRUE(h.Greeted());
      EXPECT_EQ(h.TakeOutput(), std::string(1, '\0'));
      EXPECT_TRUE(h.TakeWindowRequest());
      EXPECT_FALSE(h.TakeWindowRequest()) << "asked once";
      EXPECT_FALSE(h.Done()) << "the window size is awaited";
      Feed(h, Window(40, 100), kT0 + 5ms);
      ASSERT_TRUE(h.Done());
      const Caller& r = h.Result();
      EXPECT_EQ(r.kind, LineKind::kRlogin);
      EXPECT_EQ(r.name, c.name);
      EXPECT_EQ(r.door, c.door);
      EXPECT_EQ(r.terminal, c.terminal);
      EXPECT_EQ(r.speed, c.speed);
      EXPECT_EQ(r.rows, 40);
      EXPECT_EQ(r.columns, 100);
    }
  }
}

TEST(RloginHandshake, AClientThatDoesNotSayItsSizeIsTakenAsItIs) {
  RloginHandshake late(kDoors);
  Feed(late, Greeting("rowan", "", "ansi/2400"), kT0);
  late.Tick(kT0 + kWindowSizeBound - 1ms);
  EXPECT_FALSE(late.Done());
  EXPECT_EQ(late.Deadline(), kT0 + kWindowSizeBound);
  late.Tick(kT0 + kWindowSizeBound);
  EXPECT_TRUE(late.Done());
  EXPECT_EQ(late.Result().columns, 0);

  RloginHandshake typing(kDoors);
  Feed(typing, Greeting("rowan", "", "ansi") + "x", kT0);
  EXPECT_TRUE(typing.Done()) << "typing instead of the escape";
}

// The name is checked as the door record needs it; a refusal is a byte 1
// and the reason, which the client shows.
TEST(RloginHandshake, WhatIsRefused) {
  struct Case {
    std::string bytes;
    std::string says;
  } cases[] = {
      {"rowan\0", "This is not an RLogin greeting."},
      {Greeting("", "pager1", "ansi"), "The name must be 1 to 30 printable characters."},
      {Greeting("   ", "pager1", "ansi"), "The name must be 1 to 30 printable characters."},
      {Greeting(std::string(31, 'a'), "pager1", "ansi"), "The name must be 1 to 30 printable characters."},
      {Greeting("ro\x1bwan", "pager1", "ansi"), "The name must be 1 to 30 printable characters."},
      {Greeting("r\xc3\xb6wan", "pager1", "ansi"), "The name must be 1 to 30 printable characters."},
      {Greeting("rowan", "pager\x07", "ansi"),
       "The server user or terminal is not printable text of at most 64 characters."},
      {Greeting("rowan", "pager1", std::string(65, 'x')),
       "The server user or terminal is not printable text of at most 64 characters."},
      {std::string(1, '\0') + std::string(300, 'a'), "The greeting is too long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    RloginHandshake h(kDoors);
    Feed(h, c.bytes, kT0);
    ASSERT_TRUE(h.Failed());
    EXPECT_EQ(h.failure(), c.says);
    EXPECT_EQ(h.TakeOutput(), "\x01" + c.says + "\n");
    EXPECT_FALSE(h.Greeted());
    EXPECT_FALSE(h.TakeWindowRequest());
  }
}

}  // namespace
}  // namespace vnode::server
