// The web console's parts alone: the address it listens on, what it
// believes of a request, browser keys, browser messages and screen updates.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/vireo-node/hub/web/bind_address.h"
#include "tools/vireo-node/hub/web/browser_keys.h"
#include "tools/vireo-node/hub/web/messages.h"
#include "tools/vireo-node/hub/web/request_policy.h"
#include "tools/vireo-node/hub/web/screen_updates.h"
#include "tools/vireo-node/hub/web/secrets.h"

namespace vnode::hub::web {
namespace {

using nlohmann::json;

TEST(BindAddressTest, ParsesWhatItTakes) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    bool loopback, wildcard, ipv6;
    const char* listen;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, true, false, false, "127.0.0.1:8080"},
      {"127.1.2.3:80", "127.1.2.3", 80, true, false, false, "127.1.2.3:80"},
      {"localhost:0", "127.0.0.1", 0, true, false, false, "127.0.0.1:0"},
      {"0.0.0.0:8080", "0.0.0.0", 8080, false, true, false, "0.0.0.0:8080"},
      {"192.0.2.4:443", "192.0.2.4", 443, false, false, false, "192.0.2.4:443"},
      {"[::1]:8080", "::1", 8080, true, false, true, "[::1]:8080"},
      {"[::]:8080", "::", 8080, false, true, true, "[::]:8080"},
      {"[2001:db8::1]:8443", "2001:db8::1", 8443, false, false, true, "[2001:db8::1]:8443"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto a = ParseBindAddress(c.text, error);
    // An assertion, as the lines below dereference the result.
    ASSERT_TRUE(a) << c.text << ": " << error;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
    EXPECT_EQ(a->loopback, c.loopback) << c.text;
    EXPECT_EQ(a->wildcard, c.wildcard) << c.text;
    EXPECT_EQ(a->ipv6, c.ipv6) << c.text;
    EXPECT_EQ(a->ListenSpec(false), c.listen) << c.text;
  }
}

// Rows cover a missing host or port, a port of 65536 (one past the largest), a sign or letters in
// the port, IPv6 without proper brackets, a host name in place of an address, and an octet of 256.
// Each must also leave a reason in error.
TEST(BindAddressTest, SaysWhyNot) {
  const char* cases[] = {"8080",          "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536",      "127.0.0.1:-1",
                         "127.0.0.1:80x", "::1:8080",  "[::1]8080",  "bbs.example.org:8080", ":8080",
                         "256.1.1.1:80"};
  for (const char* text : cases) {
    std::string error;
    EXPECT_FALSE(ParseBindAddress(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// An empty string means no objection. Loopback passes with both flags off, while the wildcard
// address needs either one of them. The refusal has to name the address and both options, so the
// operator can see what to change.
TEST(BindAddressTest, OnlyLoopbackIsServedInThePlain) {
  std::string error;
  auto loop = *ParseBindAddress("127.0.0.1:8080", error);
  auto any = *ParseBindAddress("0.0.0.0:8080", error);
  auto lan = *ParseBindAddress("[2001:db8::1]:8080", error);
  EXPECT_EQ(ExposureProblem(loop, false, false), "");
  EXPECT_EQ(ExposureProblem(any, true, false), "");
  EXPECT_EQ(ExposureProblem(any, false, true), "");
  std::string why = ExposureProblem(any, false, false);
  EXPECT_NE(why.find("0.0.0.0:8080"), std::string::npos) << why;
  EXPECT_NE(why.find("--tls-cert"), std::string::npos) << why;
  EXPECT_NE(why.find("--behind-proxy"), std::string::npos) << why;
  EXPECT_NE(ExposureProblem(lan, false, false), "");
}

// The same Host values are tried against a loopback and a wildcard console on port 8080. The
// loopback one takes only loopback names with its own port, so 8081 or no port at all is refused.
// The wildcard one cannot know its public name and takes any well-formed host. An empty host, or
// one with a space, slash, at sign, semicolon or comma, fails on both.
TEST(RequestPolicyTest, HostsALoopbackConsoleAnswersTo) {
  std::string error;
  auto loop = *ParseBindAddress("127.0.0.1:8080", error);
  auto any = *ParseBindAddress("0.0.0.0:8080", error);
  struct Case {
    const char* host;
    bool loopback, any;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true, true},
      {"localhost:8080", true, true},
      {"[::1]:8080", true, true},
      {"127.9.9.9:8080", true, true},
      {"127.0.0.1:8081", false, true},
      {"127.0.0.1", false, true},
      {"evil.example:8080", false, true},
      {"bbs.example.org", false, true},
      {"", false, false},
      {"a b:8080", false, false},
      {"x/y:8080", false, false},
      {"user@127.0.0.1:8080", false, false},
      {"bbs.example.org;script-src *", false, false},
      {"bbs,evil", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostAllowed(c.host, loop, 8080), c.loopback) << c.host;
    EXPECT_EQ(HostAllowed(c.host, any, 8080), c.any) << c.host;
  }
}

// A real Origin must equal the console's own in full: another scheme or a longer host that merely
// begins the same is refused, even with "same-origin" beside it. When Origin is "null" or empty,
// the site value decides, and only "same-origin" passes.
TEST(RequestPolicyTest, APostFromTheConsolesOwnPage) {
  const std::string own = "http://127.0.0.1:8080";
  struct Case {
    const char* origin;
    const char* site;
    bool own;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "", true},
      {"http://127.0.0.1:8080", "same-origin", true},
      {"null", "same-origin", true},
      {"", "same-origin", true},
      {"null", "cross-site", false},
      {"", "", false},
      {"null", "", false},
      {"", "none", false},
      {"https://127.0.0.1:8080", "same-origin", false},
      {"http://127.0.0.1:8080.evil.example", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(RequestFromOwnPage(c.origin, c.site, own), c.own) << c.origin << " " << c.site;
}

TEST(RequestPolicyTest, CookiesForwardedAddressesAndHtml) {
  EXPECT_EQ(CookieValue("a=1; vireo_session=abc; b=2", "vireo_session"), "abc");
  EXPECT_EQ(CookieValue("vireo_session=abc", "vireo_session"), "abc");
  // The name must match whole, not as the tail of a longer one.
  EXPECT_EQ(CookieValue("xvireo_session=abc", "vireo_session"), "");
  EXPECT_EQ(CookieValue("", "vireo_session"), "");
  // Each proxy appends the address it saw, so the last entry is the one from the nearest proxy.
  EXPECT_EQ(LastForwardedFor("203.0.113.9, 192.0.2.7"), "192.0.2.7");
  EXPECT_EQ(LastForwardedFor(" 192.0.2.7 "), "192.0.2.7");
  EXPECT_EQ(LastForwardedFor(""), "");
  EXPECT_EQ(HtmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  // Rules out keywords such as 'unsafe-inline' anywhere in the headers.
  EXPECT_EQ(SecurityHeaders().find("unsafe"), std::string::npos);
}

TEST(SecretsTest, RandomAndCompared) {
  std::string error;
  std::string a = RandomHex(16, error), b = RandomHex(16, error);
  // 16 random bytes are written as two hex digits each, which makes 32.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(SameSecret(a, a));
  EXPECT_FALSE(SameSecret(a, b));
  // A matching prefix of 31 digits is not enough; the lengths must agree too.
  EXPECT_FALSE(SameSecret(a, a.substr(0, 31)));
  EXPECT_FALSE(SameSecret(a, ""));
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Keys that type a character give it in ch, and function, cursor and Alt keys give ch 0 with only
// the scan code to tell them apart. Characters beyond ASCII arrive as UTF-8 and become their code
// page 437 byte with scan 0, so "é" is 0x82. Refused are the euro sign, which that code page
// lacks, control characters, names in the wrong case, and broken UTF-8: a cut-off sequence, an
// overlong one and a surrogate.
TEST(BrowserKeysTest, EachKeyIsTheSysopKeyboardsPair) {
  struct Case {
    const char* key;
    int ch, scan;  // -1: refused
  };
  // clang-format off
  const Case cases[] = {
      {"a", 'a', 30}, {"A", 'A', 30}, {"1", '1', 2}, {"!", '!', 2}, {" ", ' ', 57}, {"~", '~', 41},
      {"Enter", 13, 28}, {"Esc", 27, 1}, {"Backspace", 8, 14}, {"Tab", 9, 15}, {"Space", ' ', 57},
      {"F1", 0, 59}, {"F10", 0, 68}, {"F11", 0, 133}, {"F12", 0, 134},
      {"Shift-F1", 0, 84}, {"Shift-F10", 0, 93}, {"Ctrl-F1", 0, 94}, {"Ctrl-F10", 0, 103},
      {"Alt-F1", 0, 104}, {"Alt-F10", 0, 113},
      {"Alt-A", 0, 30}, {"Alt-S", 0, 31}, {"Alt-F", 0, 33}, {"Alt-H", 0, 35}, {"Alt-C", 0, 46},
      {"Alt-X", 0, 45}, {"Alt-Q", 0, 16},
      {"Ctrl-A", 1, 30}, {"Ctrl-Z", 26, 44},
      {"Up", 0, 72}, {"Down", 0, 80}, {"Left", 0, 75}, {"Right", 0, 77}, {"Home", 0, 71}, {"End", 0, 79},
      {"PgUp", 0, 73}, {"PgDn", 0, 81}, {"Ins", 0, 82}, {"Del", 0, 83},
      {"é", 0x82, 0}, {"░", 0xB0, 0}, {"Ç", 0x80, 0},
      {"", -1, 0}, {"ab", -1, 0}, {"\x07", -1, 0}, {"\x7f", -1, 0}, {"⌂", -1, 0}, {"☺", -1, 0},
      {"€", -1, 0}, {"F13", -1, 0}, {"Alt-1", -1, 0}, {"Meta-Q", -1, 0}, {"enter", -1, 0}, {"\xC3", -1, 0},
      {"\xC0\xA0", -1, 0}, {"\xED\xA0\x80", -1, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    auto k = KeyFromBrowser(c.key);
    ASSERT_EQ(k.has_value(), c.ch >= 0) << c.key;
    // A refused key has no pair to compare.
    if (!k) continue;
    EXPECT_EQ(k->ch, c.ch) << c.key;
    EXPECT_EQ(k->scan, c.scan) << c.key;
  }
}

TEST(BrowserMessagesTest, GoodOnesAreTakenApart) {
  std::string why;
  auto m = ParseBrowserMessage(R"({"t":"key","node":"3","key":"Alt-C"})", why);
  ASSERT_TRUE(m) << why;
  EXPECT_EQ(m->kind, BrowserMessage::Kind::kKey);
  EXPECT_EQ(m->node, "3");
  EXPECT_EQ(m->key, (BiosKey{0, 46}));
  // The type comes second here, as the order of JSON members must not matter.
  m = ParseBrowserMessage(R"({"node":"bbs2/4","t":"answer"})", why);
  ASSERT_TRUE(m) << why;
  EXPECT_EQ(m->kind, BrowserMessage::Kind::kAnswer);
  EXPECT_EQ(m->node, "bbs2/4");
  m = ParseBrowserMessage(R"({"t":"chat","node":"1","text":"Grüße, Ada"})", why);
  ASSERT_TRUE(m) << why;
  EXPECT_EQ(m->text, "Grüße, Ada");
  m = ParseBrowserMessage(R"({"t":"seen"})", why);
  ASSERT_TRUE(m) << why;
  EXPECT_EQ(m->kind, BrowserMessage::Kind::kSeen);
  // 240 characters is the longest text taken; the refusals below try 241.
  m = ParseBrowserMessage(json({{"t", "chat"}, {"node", "1"}, {"text", std::string(240, 'x')}}).dump(), why);
  EXPECT_TRUE(m) << why;
}

TEST(BrowserMessagesTest, BadOnesAreRefusedWithWhy) {
  struct Case {
    // A string rather than a pointer, since some rows are built at run time and would dangle once
    // their temporaries were gone.
    std::string message;
    const char* why;
  };
  const Case cases[] = {
      {"", "not a JSON object"},
      {"{", "not a JSON object"},
      {"\"key\"", "not a JSON object"},
      {"{}", "without a type"},
      {R"({"t":1})", "without a type"},
      {R"({"t":"shutdown"})", "unknown type"},
      {R"({"t":"seen","node":"1"})", "member it does not take"},
      {R"({"t":"watch"})", "without its \"node\""},
      {R"({"t":"watch","node":3})", "without its \"node\""},
      {R"({"t":"watch","node":""})", "no node this hub could have"},
      {R"({"t":"watch","node":"a b"})", "no node this hub could have"},
      {json({{"t", "watch"}, {"node", std::string(65, '1')}}).dump(), "no node this hub could have"},
      {R"({"t":"key","node":"1"})", "without its \"key\""},
      {R"({"t":"key","node":"1","key":"Hyper-Q"})", "no key for"},
      {R"({"t":"chat","node":"1","text":"tab\there"})", "cannot show"},
      {R"({"t":"chat","node":"1","text":"€uro"})", "cannot show"},
      {json({{"t", "chat"}, {"node", "1"}, {"text", std::string(241, 'x')}}).dump(), "longer than 240"},
      {std::string(4097, ' '), "4097 bytes"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(ParseBrowserMessage(c.message, why)) << c.message;
    // Only a telling part of the reason is compared, so the rest of the wording can change freely.
    EXPECT_NE(why.find(c.why), std::string::npos) << c.message << ": " << why;
    // The reason must fit on one line, even when the message it speaks of is odd.
    EXPECT_EQ(why.find('\n'), std::string::npos);
  }
}

// A cell has its attribute in the high byte and its character in the low one: 0x0720 is a space in
// attribute 0x07.
Screen Blank(uint16_t cell = 0x0720) {
  Screen s;
  s.cells.assign(25 * 80, cell);
  return s;
}

TEST(ScreenUpdatesTest, TheWholeScreenFirstThenTheCellsThatChanged) {
  Screen a = Blank();
  a.cells[0] = 0x1FC9;  // ╔, white on blue
  // With no earlier screen to compare, the update is full: one run that starts at cell 0 and
  // covers everything.
  json full = ScreenUpdate("1", nullptr, a);
  EXPECT_TRUE(full["full"]);
  ASSERT_EQ(full["runs"].size(), 1u);
  EXPECT_EQ(full["runs"][0][0], 0);
  // The box corner takes three bytes in UTF-8, hence the substr of 3.
  EXPECT_EQ(full["runs"][0][1].get<std::string>().substr(0, 3), "╔");
  // A run is its start, its text and one attribute per cell; 25 rows of 80 make 2000.
  EXPECT_EQ(full["runs"][0][2].size(), 2000u);
  EXPECT_EQ(full["runs"][0][2][0], 0x1F);

  Screen b = a;
  b.cells[100] = 0x07B0;   // ░
  b.cells[102] = 0x0741;   // two cells on: joined into one run
  b.cells[1999] = 0x8F41;  // blinking bright A, far off: a run of its own
  json diff = ScreenUpdate("1", &a, b);
  EXPECT_FALSE(diff["full"]);
  ASSERT_EQ(diff["runs"].size(), 2u);
  EXPECT_EQ(diff["runs"][0][0], 100);
  // Cell 101 did not change, but its space is sent along because it lies between the two that did.
  EXPECT_EQ(diff["runs"][0][1], "░ A");
  EXPECT_EQ(diff["runs"][1][0], 1999);
  EXPECT_EQ(diff["runs"][1][2][0], 0x8F);

  // Null means there is nothing to send, which needs the cursor unchanged as well.
  EXPECT_TRUE(ScreenUpdate("1", &b, b).is_null()) << "nothing changed";
  Screen moved = b;
  moved.cursorColumn = 5;
  json cursor = ScreenUpdate("1", &b, moved);
  // A cursor move alone still makes an update, only with no runs in it.
  EXPECT_TRUE(cursor["runs"].empty());
  EXPECT_EQ(cursor["cursor"][1], 5);

  Screen tall = Blank();
  tall.rows = 50;
  tall.cells.assign(50 * 80, 0x0720);
  EXPECT_TRUE(ScreenUpdate("1", &b, tall)["full"]) << "another shape is drawn whole";
  // The cells equal those of b, so the video mode by itself must force a full update.
  Screen mono = b;
  mono.videoMode = 7;
  EXPECT_TRUE(ScreenUpdate("1", &b, mono)["full"]);
}

}  // namespace
}  // namespace vnode::hub::web
