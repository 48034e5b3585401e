// The tests' telnet caller: what it answers a BBS's offers, and the data it
// keeps and sends in binary mode and as a plain NVT.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/telnet_peer.h"

namespace test_support {
namespace {

constexpr char kIac = '\xff', kWill = '\xfb', kWont = '\xfc', kDo = '\xfd';
constexpr char kBinary = '\x00', kEcho = '\x01', kSga = '\x03';

std::string Cmd(char verb, char option) { return {kIac, verb, option}; }

struct Peer {
  explicit Peer(TelnetPeer::Mode mode)
      : peer(
            mode, [this](const char* d, size_t n) { sent.append(d, n); },
            [this](const char* d, size_t n) { data.append(d, n); }) {}
  std::string sent, data;
  TelnetPeer peer;
};

TEST(TelnetPeer, AnswersTheOffersOfABbs) {
  struct Case {
    TelnetPeer::Mode mode;
    std::string offer, answer;
  } cases[] = {
      {TelnetPeer::Mode::kBinary, Cmd(kWill, kEcho), Cmd(kDo, kEcho)},
      {TelnetPeer::Mode::kBinary, Cmd(kWill, kSga), Cmd(kDo, kSga)},
      {TelnetPeer::Mode::kBinary, Cmd(kDo, kBinary), Cmd(kWill, kBinary)},
      {TelnetPeer::Mode::kNvt, Cmd(kWill, kEcho), Cmd(kDo, kEcho)},
      {TelnetPeer::Mode::kNvt, Cmd(kDo, kBinary), Cmd(kWont, kBinary)},
  };
  for (const Case& c : cases) {
    Peer p(c.mode);
    p.peer.Receive(c.offer.data(), c.offer.size());
    EXPECT_EQ(p.sent, c.answer) << static_cast<int>(c.mode) << " " << static_cast<int>(c.offer[2]);
    EXPECT_EQ(p.data, "");
  }
}

TEST(TelnetPeer, DataAsEachModeCarriesIt) {
  struct Case {
    TelnetPeer::Mode mode;
    std::string line, data;  // from the server
    std::string keys, sent;  // typed by the caller
  } cases[] = {
      {TelnetPeer::Mode::kBinary, std::string("a\r\0b\xff\xff", 6), std::string("a\r\0b\xff", 5), "x\r\xff",
       "x\r\xff\xff"},
      {TelnetPeer::Mode::kNvt, std::string("a\r\0b\r\nc\xff\xff", 9), "a\rb\r\nc\xff", "x\ry",
       std::string("x\r\0y", 4)},
  };
  for (const Case& c : cases) {
    Peer p(c.mode);
    // Split between CR and NUL: a read may end anywhere.
    p.peer.Receive(c.line.data(), 2);
    p.peer.Receive(c.line.data() + 2, c.line.size() - 2);
    EXPECT_EQ(p.data, c.data) << static_cast<int>(c.mode);
    p.peer.Send(c.keys);
    EXPECT_EQ(p.sent, c.sent) << static_cast<int>(c.mode);
  }
}

}  // namespace
}  // namespace test_support
