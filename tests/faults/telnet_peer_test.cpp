// A hostile telnet peer on the caller's line: it negotiates against what
// the door offered, asks for option after option without ever reading the
// answers, sends subnegotiations far longer than any option needs, and
// starts compressing what it sends (which only a server may do). The door's
// memory stays bounded, and what the door does (its echo, its prompts, the
// keys it takes) does not change.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "tests/e2e/checks.h"
#include "tests/e2e/door_run.h"
#include "tests/e2e/harness.h"
#include "tests/faults/faults.h"

namespace {

constexpr char kIac = '\xff', kDont = '\xfe', kDo = '\xfd', kWont = '\xfc', kWill = '\xfb', kSb = '\xfa', kSe = '\xf0';
constexpr char kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kCompress2 = 86;
constexpr long kRssGrowthLimitKiB = 16 * 1024;

std::string Command(char verb, char option) { return std::string{kIac, verb, option}; }

class TelnetPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = std::make_unique<e2e::Node>(std::vector<std::string>{"--local", "0"});
    node_->WritePageIni(e2e::PageIni("pw", "20", "3"));
    e2e::DoorOptions o;
    o.env = {"VIREO_COM1=" + peer_.Setting(true), "VIREO_CLOCK_RATE=10"};
    door_ = std::make_unique<e2e::Door>(*node_, o);
    ASSERT_TRUE(peer_.Accept()) << door_->Stderr();
  }

  bool AtMenu() { return peer_.WaitFor(e2e::CursorTo(18, 54)); }
  long Rss() { return faults::RssKiB(door_->Pid()); }

  faults::RawPeer peer_;
  std::unique_ptr<e2e::Node> node_;
  std::unique_ptr<e2e::Door> door_;
};

// Refusing our echo and binary, and offering its own echo, changes nothing
// the caller sees: the password is still echoed as blanks, the reason as
// typed.
TEST_F(TelnetPeer, NegotiationDoesNotChangeTheEcho) {
  peer_.StartReading();
  ASSERT_TRUE(AtMenu());
  peer_.Send(Command(kDont, kEcho) + Command(kWill, kEcho) + Command(kDont, kBinary) + Command(kWont, kBinary) +
             Command(kDont, kSga) + Command(kDo, kTtype));
  peer_.Send("1");
  ASSERT_TRUE(peer_.WaitFor("Password"));
  const size_t mark = peer_.Received().size();
  peer_.Send("secret");
  ASSERT_TRUE(e2e::WaitUntil([&] { return peer_.Received().find("      ", mark) != std::string::npos; }));
  peer_.Send("\r");
  EXPECT_TRUE(peer_.WaitFor("WRONG PSW!!!"));
  EXPECT_EQ(peer_.Received().find("secret"), std::string::npos);
  EXPECT_EQ(door_->Wait(), 0) << door_->Stderr();
}

// Every request asks for an answer; a peer that never reads the answers
// gets no more of its requests taken once they back up, instead of the
// door keeping every answer it could not send.
TEST_F(TelnetPeer, RequestsThatAreNeverAnsweredDoNotPileUp) {
  ASSERT_TRUE(e2e::WaitUntil([&] { return Rss() > 0; }));
  const long before = Rss();
  std::string requests;
  for (int k = 0; k < 8192; ++k) requests += Command(kDo, static_cast<char>(100 + k % 100));
  faults::Flood flood(peer_, requests);
  long most = before;
  size_t last = 0;
  int still = 0;
  // Until the door stops taking requests (nothing more goes for a while) or
  // it took far more than its memory may grow by.
  e2e::WaitUntil([&] {
    most = std::max(most, Rss());
    const size_t sent = flood.Sent();
    still = sent == last ? still + 1 : 0;
    last = sent;
    return sent > 64u * 1024 * 1024 || still > 100;
  });
  flood.Stop();
  RecordProperty("requests_bytes", std::to_string(flood.Sent()));
  EXPECT_LT(most - before, kRssGrowthLimitKiB) << flood.Sent() << " bytes of requests taken";
}

// A subnegotiation of a megabyte: the door keeps no more of it than an
// option could need, and goes on to the password prompt afterwards.
TEST_F(TelnetPeer, HugeSubnegotiationIsNotKept) {
  peer_.StartReading();
  ASSERT_TRUE(AtMenu());
  const long before = Rss();
  std::string sb = std::string{kIac, kSb, kTtype, 0} + std::string(1 << 20, 'x') + std::string{kIac, kSe};
  ASSERT_TRUE(peer_.Send(sb));
  peer_.Send("1");
  EXPECT_TRUE(peer_.WaitFor("Password"));
  EXPECT_LT(Rss() - before, kRssGrowthLimitKiB);
}

// Only a server compresses what it sends (MCCP2). A caller's COMPRESS2
// marker is dropped with the other subnegotiations, so its input is never
// inflated: the compressed choice "1" arrives as the bytes it is packed in
// (none of them a key of the menu), and the plain "2" after it is taken.
TEST_F(TelnetPeer, CompressionIsNeverTurnedOn) {
  peer_.StartReading();
  ASSERT_TRUE(AtMenu());
  const std::string keys = "1" + std::string(1 << 20, 'x');
  uLongf packedSize = compressBound(keys.size());
  std::string packed(packedSize, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(keys.data()),
                      keys.size(), 9),
            Z_OK);
  packed.resize(packedSize);
  ASSERT_EQ(packed.find_first_of("12345\r"), std::string::npos) << "the packed bytes hold a key of the menu";
  peer_.Send(std::string{kIac, kSb, kCompress2, kIac, kSe} + packed + "2");
  // Operator 2 is highlighted: Bob, on menu row 15.
  EXPECT_TRUE(peer_.WaitFor(e2e::CursorTo(15, 22) + "\x1b[0m\x1b[5;31mBob")) << door_->Stderr();
  EXPECT_TRUE(peer_.WaitFor("Password"));
}

}  // namespace
