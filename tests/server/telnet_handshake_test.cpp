// The door server's first moments with a telnet caller: what it offers, what
// it reads of the client's answers, and when it is done.
#include <gtest/gtest.h>

#include <string>

#include "tools/vireo-node/server/telnet_handshake.h"

namespace vnode::server {
namespace {

using namespace std::chrono_literals;

// Telnet commands as bytes.
std::string Iac(std::initializer_list<int> bytes) {
  std::string s = "\xff";
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}
constexpr int kWill = 251, kWont = 252, kDo = 253, kDont = 254, kSb = 250, kSe = 240;
constexpr int kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31, kTspeed = 32, kCharset = 42;
std::string Sb(int option, const std::string& body) { return Iac({kSb, option}) + body + Iac({kSe}); }

// A client that agrees to the door's options, and answers for the rest as
// the case says.
std::string DoorOptionsAgreed() {
  return Iac({kDo, kBinary}) + Iac({kWill, kBinary}) + Iac({kDo, kEcho}) + Iac({kDo, kSga}) + Iac({kWill, kSga});
}

void Feed(TelnetHandshake& h, const std::string& bytes, Clock::time_point now) {
  h.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
}

const Clock::time_point kT0 = Clock::time_point{} + 1h;

TEST(TelnetHandshake, OffersTheDoorsOptionsAndAsksForWhatItReads) {
  TelnetHandshake h(kT0, false);
  const std::string offers = h.TakeOutput();
  for (const std::string& offer :
       {Iac({kWill, kBinary}), Iac({kDo, kBinary}), Iac({kWill, kEcho}), Iac({kWill, kSga}), Iac({kDo, kSga}),
        Iac({kDo, kNaws}), Iac({kDo, kTtype}), Iac({kDo, kTspeed}), Iac({kWill, kCharset})})
    EXPECT_NE(offers.find(offer), std::string::npos) << testing::PrintToString(offer);
  EXPECT_FALSE(h.Done());
  EXPECT_EQ(h.Deadline(), kT0 + kNegotiationBound);
}

// What the client says, all at once, and what the session then is.
TEST(TelnetHandshake, ReadsWhatEachKindOfClientSays) {
  struct Case {
    const char* what;
    std::string answers;  // to the offers
    std::string after;    // to what the server asked then (TTYPE SEND, TSPEED SEND, CHARSET REQUEST)
    bool agreed;
    std::string terminal;
    int columns, rows;
    long speed;
    AgreedCharset charset;
  } cases[] = {
      {"a full BBS terminal",
       DoorOptionsAgreed() + Iac({kWill, kNaws}) + Sb(kNaws, std::string("\x00\x84\x00\x32", 4)) +
           Iac({kWill, kTtype}) + Iac({kWill, kTspeed}) + Iac({kDo, kCharset}),
       Sb(kTtype, std::string("\0ANSI", 5)) +
           Sb(kTspeed, std::string("\x00"
                                   "38400,38400",
                                   12)) +
           Sb(kCharset, "\x02UTF-8"),
       true, "ANSI", 132, 50, 38400, AgreedCharset::kUtf8},
      {"one that takes code page 437",
       DoorOptionsAgreed() + Iac({kWont, kNaws}) + Iac({kWont, kTtype}) + Iac({kWont, kTspeed}) + Iac({kDo, kCharset}),
       Sb(kCharset, "\x02IBM437"), true, "", 0, 0, 0, AgreedCharset::kCp437},
      {"one that rejects every character set",
       DoorOptionsAgreed() + Iac({kWont, kNaws}) + Iac({kWont, kTtype}) + Iac({kWont, kTspeed}) + Iac({kDo, kCharset}),
       Sb(kCharset, "\x03"), true, "", 0, 0, 0, AgreedCharset::kUnknown},
      {"one that refuses everything",
       Iac({kDont, kBinary}) + Iac({kWont, kBinary}) + Iac({kDont, kEcho}) + Iac({kDont, kSga}) + Iac({kWont, kSga}) +
           Iac({kWont, kNaws}) + Iac({kWont, kTtype}) + Iac({kWont, kTspeed}) + Iac({kDont, kCharset}),
       "", false, "", 0, 0, 0, AgreedCharset::kUnknown},
      {"one that will not echo for itself",  // the server's echo refused: not the door's session
       Iac({kDo, kBinary}) + Iac({kWill, kBinary}) + Iac({kDont, kEcho}) + Iac({kDo, kSga}) + Iac({kWill, kSga}) +
           Iac({kWont, kNaws}) + Iac({kWont, kTtype}) + Iac({kWont, kTspeed}) + Iac({kDont, kCharset}),
       "", false, "", 0, 0, 0, AgreedCharset::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TelnetHandshake h(kT0, false);
    (void)h.TakeOutput();
    Feed(h, c.answers, kT0 + 10ms);
    EXPECT_EQ(h.Done(), c.after.empty()) << "done once every answer is in";
    Feed(h, c.after, kT0 + 20ms);
    ASSERT_TRUE(h.Done()) << "before the bound";
    const Caller& r = h.Result();
    EXPECT_EQ(r.kind, LineKind::kTelnet);
    EXPECT_EQ(r.name, "Guest");
    EXPECT_EQ(r.telnetAgreed, c.agreed);
    EXPECT_EQ(r.terminal, c.terminal);
    EXPECT_EQ(r.columns, c.columns);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.speed, c.speed);
    EXPECT_EQ(r.charset, c.charset);
  }
}

TEST(TelnetHandshake, TheServerAsksOnceTheClientAgrees) {
  TelnetHandshake h(kT0, false);
  (void)h.TakeOutput();
  Feed(h, Iac({kWill, kTtype}) + Iac({kWill, kTspeed}) + Iac({kDo, kCharset}), kT0);
  const std::string asked = h.TakeOutput();
  EXPECT_NE(asked.find(Sb(kTtype, std::string("\x01", 1))), std::string::npos);
  EXPECT_NE(asked.find(Sb(kTspeed, std::string("\x01", 1))), std::string::npos);
  EXPECT_NE(asked.find(Sb(kCharset, "\x01;UTF-8;IBM437")), std::string::npos);
}

// A client that offers its own list: UTF-8 is chosen wherever it stands in
// it, then code page 437; with neither the request is rejected.
TEST(TelnetHandshake, AClientsOwnCharsetRequestIsAnswered) {
  struct Case {
    std::string request;
    std::string reply;
    AgreedCharset charset;
  } cases[] = {
      {"\x01;IBM437;UTF-8", "\x02UTF-8", AgreedCharset::kUtf8},
      {"\x01 utf-8 cp437", "\x02utf-8", AgreedCharset::kUtf8},
      {"\x01;CP437;ISO-8859-1",
       "\x02"
       "CP437",
       AgreedCharset::kCp437},
      {"\x01[TTABLE]\x01;UTF-8", "\x02UTF-8", AgreedCharset::kUtf8},
      {"\x01;ISO-8859-1;KOI8-R", "\x03", AgreedCharset::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.request));
    TelnetHandshake h(kT0, false);
    (void)h.TakeOutput();
    Feed(h, Iac({kWill, kCharset}) + Sb(kCharset, c.request), kT0);
    EXPECT_NE(h.TakeOutput().find(Sb(kCharset, c.reply)), std::string::npos);
    h.Tick(kT0 + kNegotiationBound);
    ASSERT_TRUE(h.Done());
    EXPECT_EQ(h.Result().charset, c.charset);
  }
}

// A raw TCP client answers nothing: the session goes on at the bound, as
// the door then negotiates for itself.
TEST(TelnetHandshake, AClientThatAnswersNothingIsTakenAtTheBound) {
  TelnetHandshake h(kT0, false);
  Feed(h, "hello", kT0 + 100ms);
  h.Tick(kT0 + kNegotiationBound - 1ms);
  EXPECT_FALSE(h.Done());
  h.Tick(kT0 + kNegotiationBound);
  ASSERT_TRUE(h.Done());
  EXPECT_FALSE(h.Result().telnetAgreed);
  EXPECT_EQ(h.Result().name, "Guest");
}

// Subnegotiations it does not read never reach libtelnet, which would
// start inflating on COMPRESS2 (and take what follows for compressed
// data); nor do over-long ones.
TEST(TelnetHandshake, OtherSubnegotiationsAreDroppedWhole) {
  TelnetHandshake h(kT0, false);
  (void)h.TakeOutput();
  Feed(h,
       Sb(86, "") + Sb(kNaws, std::string(600, 'x')) + Sb(39, std::string("\x00\xff\xff", 3)) + Iac({kWill, kNaws}) +
           Sb(kNaws, std::string("\x00\x50\x00\x18", 4)),
       kT0);
  h.Tick(kT0 + kNegotiationBound);
  ASSERT_TRUE(h.Done());
  EXPECT_EQ(h.Result().columns, 80);
  EXPECT_EQ(h.Result().rows, 24);
}

// --ask-name: the prompt once the options are settled, the typing echoed
// (the client let the server echo), line editing, and a name the record
// holds.
TEST(TelnetHandshake, TheNameTypedAtThePrompt) {
  struct Case {
    std::string typed;
    std::string name;
  } cases[] = {
      {"Rowan Ashby\r\n", "Rowan Ashby"},
      {"Rowam\bn\r", "Rowan"},
      {"Rowan\x7f\x7f\x7f\x7f\x7f\x7fQuill\r\0", "Quill"},
      {"  spaced out  \r", "spaced out"},
      {"\r", "Guest"},
      {"\x01\x1b[A\xc3\xa9"
       "Bo\n",
       "[ABo"},
      {std::string(40, 'a') + "\r", std::string(30, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    TelnetHandshake h(kT0, true);
    (void)h.TakeOutput();
    Feed(h,
         DoorOptionsAgreed() + Iac({kWont, kNaws}) + Iac({kWont, kTtype}) + Iac({kWont, kTspeed}) +
             Iac({kDont, kCharset}),
         kT0);
    ASSERT_FALSE(h.Done());
    EXPECT_EQ(h.TakeOutput(), "\r\nYour name: ");
    EXPECT_EQ(h.Deadline(), Clock::time_point::max()) << "a person types it, with no bound of the options";
    Feed(h, c.typed, kT0 + 1s);
    ASSERT_TRUE(h.Done());
    EXPECT_EQ(h.Result().name, c.name);
    EXPECT_TRUE(h.Result().telnetAgreed);
  }
  TelnetHandshake echoed(kT0, true);
  Feed(echoed, DoorOptionsAgreed(), kT0);
  echoed.Tick(kT0 + kNegotiationBound);
  (void)echoed.TakeOutput();
  Feed(echoed, "Ab\bc\r", kT0 + 2s);
  EXPECT_EQ(echoed.TakeOutput(), "Ab\b \bc\r\n");
}

}  // namespace
}  // namespace vnode::server
