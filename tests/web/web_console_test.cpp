// The web console over HTTP and its WebSocket, as a browser (or somebody
// else's page, or a guesser) meets it: every check of the gate, the
// sign-in and its brake, the headers, and the messages both ways.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/web/fake_hub.h"
#include "tests/web/http_client.h"
#include "tests/web/ws_client.h"
#include "tools/vireo-node/hub/web/web_console.h"

namespace webtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::WaitUntil;
using vnode::hub::web::StartWebConsole;
using vnode::hub::web::WebConsole;
using vnode::hub::web::WebOptions;

// Runs a real console against a fake hub and talks to it over real sockets. Nothing listens until
// a test calls Start, and the helpers that build addresses or read the token need that to have
// happened.
class WebConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_.AddDoor(1, "pager1", "Ada Lovelace");
    hub_.AddDoor(2, "pager2", "Alan Turing");
  }

  // Port 0 lets the system pick a free port, which the tests then ask the console for. The state
  // directory is a name inside the temporary one that is not made here, so the console has to
  // create it.
  WebOptions Options() {
    WebOptions o;
    o.bind = "127.0.0.1:0";
    o.stateDir = (fs::path(state_.path()) / "state").string();
    o.assetsDir = WEB_ASSETS_DIR;
    o.log = [this](const std::string& line) {
      // Lines can arrive while the test reads the log, so both sides take logM_.
      std::lock_guard lock(logM_);
      log_.push_back(line);
    };
    return o;
  }

  void Start(const WebOptions& o) {
    std::string error;
    // A start that fails gives a null console and the reason in error.
    console_ = StartWebConsole(hub_, o, error);
    ASSERT_TRUE(console_) << error;
  }
  void Start() { Start(Options()); }

  std::string Log() {
    std::lock_guard lock(logM_);
    std::string all;
    for (const auto& l : log_) all += l + "\n";
    return all;
  }
  bool LogHas(const std::string& text) {
    // Polls, because a line may reach the log only after the answer that goes with it has come
    // back.
    return WaitUntil([&] { return Log().find(text) != std::string::npos; });
  }

  // Takes the token from the file the console wrote, less the newline at its end, and reads it
  // afresh on each call.
  std::string Token() {
    std::string t = test_support::ReadFile(fs::path(state_.path()) / "state" / "web-token");
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(console_->Port()) + path; }
  std::string Origin() { return "Origin: http://127.0.0.1:" + std::to_string(console_->Port()); }

  HttpAnswer Get(const std::string& path, std::vector<std::string> headers = {}) {
    // The last two fields are the body and the certificate file to trust, which plain HTTP does
    // not need.
    return Http({"GET", Url(path), std::move(headers), "", ""});
  }
  // Adds no Origin of its own. A POST without one is refused unless Sec-Fetch-Site vouches for it,
  // so callers pass what their case needs.
  HttpAnswer Post(const std::string& path, const std::string& body, std::vector<std::string> headers) {
    headers.push_back("Content-Type: application/x-www-form-urlencoded");
    return Http({"POST", Url(path), std::move(headers), body, ""});
  }
  // The session cookie ("vireo_session=..."), signed in with the token.
  std::string SignIn() {
    // Every call makes a new session, so two calls in one test give two different cookies.
    HttpAnswer a = Post("/signin", "token=" + Token(), {Origin()});
    EXPECT_EQ(a.status, 303) << a.body;
    return a.Cookie("vireo_session");
  }
  std::unique_ptr<WsClient> Socket(const std::vector<std::string>& headers) {
    return std::make_unique<WsClient>(console_->Port(), "/ws", headers);
  }
  // A signed-in WebSocket, past its hello.
  std::unique_ptr<WsClient> SignedInSocket() {
    auto ws = Socket({"Cookie: " + SignIn(), Origin()});
    EXPECT_EQ(ws->Status(), 101);
    // The hello is read off here, so that a test's first ReceiveUntil starts with what comes after
    // it.
    EXPECT_TRUE(ws->ReceiveUntil([](const std::string& m) { return json::parse(m)["t"] == "hello"; }));
    return ws;
  }
  static std::function<bool(const std::string&)> Type(const std::string& t) {
    // The matcher keeps its own copy of t, since it is used after Type has returned.
    return [t](const std::string& m) { return json::parse(m)["t"] == t; };
  }

  test_support::TempDir state_{"vireo-web"};
  FakeHub hub_;
  std::unique_ptr<WebConsole> console_;
  std::mutex logM_;
  std::vector<std::string> log_;
};

TEST_F(WebConsoleTest, TheTokenIsMadeOncePrivateAndKept) {
  Start();
  const fs::path file = fs::path(state_.path()) / "state" / "web-token";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string token = Token();
  // regex_match must cover the whole string, so this fixes the length at 64 as well as the digits.
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  // The one line on the log carries a one-time link, never the token.
  EXPECT_TRUE(LogHas("/signin#once="));
  EXPECT_EQ(Log().find(token), std::string::npos);
  // The first console is gone before the second starts on the same state directory, so the token
  // can only have survived in its file.
  console_.reset();
  Start();
  EXPECT_EQ(Token(), token);
}

TEST_F(WebConsoleTest, EveryRequestButTheSignInPageAndItsAssetsNeedsASession) {
  Start();
  struct Case {
    const char* path;
    int status;
    const char* location;
  };
  // Pages send a visitor without a session to the sign-in page, while assets, tunes and the
  // WebSocket answer a bare 401. A path that names nothing also gets 401 and not 404. The last
  // three are what the sign-in page itself needs.
  const Case cases[] = {
      {"/", 303, "/signin"},
      {"/pages", 303, "/signin"},
      {"/node/1", 303, "/signin"},
      {"/assets/board.js", 401, ""},
      {"/assets/node.js", 401, ""},
      {"/tunes/1.wav", 401, ""},
      {"/ws", 401, ""},
      {"/anything", 401, ""},
      {"/signin", 200, ""},
      {"/assets/app.css", 200, ""},
      {"/assets/signin.js", 200, ""},
  };
  for (const Case& c : cases) {
    HttpAnswer a = Get(c.path);
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(a.Header("location"), c.location) << c.path;
  }
  // Nor does a cookie the console never gave.
  HttpAnswer a = Get("/", {"Cookie: vireo_session=" + std::string(64, 'a')});
  EXPECT_EQ(a.status, 303);
  // The Origin is right here, so it is the lack of a session that answers 401.
  EXPECT_EQ(Post("/signout", "", {Origin()}).status, 401);
}

TEST_F(WebConsoleTest, EveryAnswerCarriesTheSecurityHeaders) {
  Start();
  const std::string cookie = SignIn();
  // One answer of each kind: an open page, a redirect, a page behind the sign-in, an asset, an
  // unknown path, and a POST refused for having no Origin.
  const HttpAnswer answers[] = {Get("/signin"),
                                Get("/"),
                                Get("/", {"Cookie: " + cookie}),
                                Get("/assets/app.css"),
                                Get("/nothing", {"Cookie: " + cookie}),
                                Post("/signin", "token=x", {})};
  for (const HttpAnswer& a : answers) {
    SCOPED_TRACE(a.status);
    std::string csp = a.Header("content-security-policy");
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
    // The closing semicolon is part of the match, so that a longer port number beginning with the
    // same digits does not pass.
    EXPECT_NE(csp.find("connect-src 'self' ws://127.0.0.1:" + std::to_string(console_->Port()) + ";"),
              std::string::npos)
        << csp;
    EXPECT_EQ(a.Header("referrer-policy"), "no-referrer");
    EXPECT_EQ(a.Header("x-content-type-options"), "nosniff");
  }
}

TEST_F(WebConsoleTest, TheTokenSignsInWithAPrivateCookie) {
  Start();
  HttpAnswer a = Post("/signin", "token=" + Token(), {Origin()});
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.Header("location"), "/");
  std::string setCookie = a.Header("set-cookie");
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos) << setCookie;
  EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos) << setCookie;
  EXPECT_NE(setCookie.find("Path=/"), std::string::npos) << setCookie;
  EXPECT_EQ(setCookie.find("Secure"), std::string::npos) << "plain HTTP on loopback: " << setCookie;
  HttpAnswer board = Get("/", {"Cookie: " + a.Cookie("vireo_session")});
  EXPECT_EQ(board.status, 200);
  // The body is the asset file byte for byte, so nothing is filled in on the way out.
  EXPECT_EQ(board.body, test_support::ReadFile(fs::path(WEB_ASSETS_DIR) / "board.html"));
  // The cookie's value is no token, and the token is in no answer's headers.
  EXPECT_EQ(a.Cookie("vireo_session").find(Token()), std::string::npos);
}

TEST_F(WebConsoleTest, ASignInFromAnotherSitesPageIsRefused) {
  Start();
  // In order: no header at all, another site, the right host on another port, a null origin alone,
  // and a null origin with a Sec-Fetch-Site that is not same-origin. Then comes a Sec-Fetch-Site
  // of none without an Origin. The last shows that a foreign Origin outweighs a Sec-Fetch-Site of
  // same-origin.
  const std::vector<std::vector<std::string>> headers = {
      {},
      {"Origin: http://evil.example"},
      {"Origin: http://127.0.0.1:1"},
      {"Origin: null"},
      {"Origin: null", "Sec-Fetch-Site: cross-site"},
      {"Origin: null", "Sec-Fetch-Site: same-site"},
      {"Sec-Fetch-Site: none"},
      {"Origin: http://evil.example", "Sec-Fetch-Site: same-origin"},
  };
  for (const auto& h : headers) {
    // The token is right each time, so the 403 comes from the headers alone. Eight refusals from
    // one address also stay 403 and do not turn into the 429 of the brake.
    HttpAnswer a = Post("/signin", "token=" + Token(), h);
    EXPECT_EQ(a.status, 403) << (h.empty() ? "nothing" : h[0] + (h.size() > 1 ? ", " + h[1] : ""));
    EXPECT_EQ(a.Cookie("vireo_session"), "");
  }
  EXPECT_TRUE(LogHas("refused a sign-in from another site's page, from 127.0.0.1"));
}

TEST_F(WebConsoleTest, TheConsolesOwnFormsPostWithANullOrigin) {
  // What a browser sends for a page whose referrer policy is no-referrer.
  Start();
  // A null Origin says nothing about the sender, so Sec-Fetch-Site decides.
  HttpAnswer a = Post("/signin", "token=" + Token(), {"Origin: null", "Sec-Fetch-Site: same-origin"});
  EXPECT_EQ(a.status, 303);
  const std::string cookie = "Cookie: " + a.Cookie("vireo_session");
  // Here there is no Origin at all, and same-origin is still enough.
  EXPECT_EQ(Post("/signout", "", {cookie, "Sec-Fetch-Site: same-origin"}).status, 303);
  EXPECT_EQ(Get("/", {cookie}).status, 303);
}

TEST_F(WebConsoleTest, FailedSignInsAreLimitedPerAddress) {
  Start();
  for (int i = 0; i < 5; ++i) {
    HttpAnswer a = Post("/signin", "token=" + std::string(64, '0'), {Origin()});
    EXPECT_EQ(a.status, 401) << "attempt " << i + 1;
    EXPECT_NE(a.body.find("not the access token"), std::string::npos);
  }
  // The sixth within the minute is refused before it is looked at, even
  // with the right token.
  HttpAnswer a = Post("/signin", "token=" + Token(), {Origin()});
  EXPECT_EQ(a.status, 429);
  // Even the right token gets no session while the brake is on.
  EXPECT_EQ(a.Cookie("vireo_session"), "");
  EXPECT_TRUE(LogHas("too many failed sign-ins"));
  EXPECT_EQ(Log().find(Token()), std::string::npos);
  // Links count against the same limit.
  EXPECT_EQ(Post("/signin/link", "once=abc", {Origin()}).status, 429);
}

TEST_F(WebConsoleTest, TheOneTimeLinkSignsInOnce) {
  Start();
  // The console's first link is found only in its log, so the line has to be there before the log
  // is copied.
  ASSERT_TRUE(LogHas("signin#once="));
  std::smatch m;
  // The matches in m point into this string, so it needs a name and must live as long as they are
  // used.
  std::string log = Log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("signin#once=([0-9a-f]+)")));
  const std::string secret = m[1];
  EXPECT_NE(secret, Token());
  // A refusal for the Origin does not spend the link: the same secret signs in on the next line.
  EXPECT_EQ(Post("/signin/link", "once=" + secret, {"Origin: http://evil.example"}).status, 403);
  HttpAnswer a = Post("/signin/link", "once=" + secret, {Origin()});
  // The answer is 204 and no redirect. A browser keeps the part of an address after # to itself,
  // so the secret has to be posted by the page's script, which can then move on by itself.
  ASSERT_EQ(a.status, 204);
  EXPECT_EQ(Get("/", {"Cookie: " + a.Cookie("vireo_session")}).status, 200);
  EXPECT_EQ(Post("/signin/link", "once=" + secret, {Origin()}).status, 401) << "used twice";
  // A fresh one for the sysop who asks.
  std::string error;
  std::string link = console_->NewSignInLink(error);
  ASSERT_NE(link.find("#once="), std::string::npos) << error;
  // The secret is all that follows the first equals sign in the link.
  EXPECT_EQ(Post("/signin/link", "once=" + link.substr(link.find('=') + 1), {Origin()}).status, 204);
}

TEST_F(WebConsoleTest, SignOutEndsTheSessionAndItsWebSockets) {
  Start();
  const std::string cookie = SignIn();
  // The socket is opened with the same cookie that is signed out below, which ties its life to
  // that session.
  auto ws = Socket({"Cookie: " + cookie, Origin()});
  ASSERT_EQ(ws->Status(), 101);
  ASSERT_TRUE(ws->ReceiveUntil(Type("hello")));
  EXPECT_EQ(Post("/signout", "", {"Cookie: " + cookie, "Origin: http://evil.example"}).status, 403);
  EXPECT_EQ(Get("/", {"Cookie: " + cookie}).status, 200) << "a refused sign-out ends nothing";
  HttpAnswer a = Post("/signout", "", {"Cookie: " + cookie, Origin()});
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.Header("location"), "/signin");
  // Max-Age=0 makes the browser drop its cookie; the next check shows that the session is also
  // gone on the console's side.
  EXPECT_NE(a.Header("set-cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(Get("/", {"Cookie: " + cookie}).status, 303);
  // This matcher accepts nothing, so ReceiveUntil reads on until it has to give up. Closed then
  // tells that the connection had ended.
  EXPECT_FALSE(ws->ReceiveUntil([](const std::string&) { return false; }));
  EXPECT_TRUE(ws->Closed());
}

TEST_F(WebConsoleTest, AWebSocketNeedsASessionAndTheConsolesOwnOrigin) {
  Start();
  const std::string cookie = "Cookie: " + SignIn();
  struct Case {
    std::vector<std::string> headers;
    int status;
  };
  // A missing or unknown session gives 401, a missing or foreign Origin 403. The https case has
  // the right host and port and fails on its scheme alone. 101 is the switch to the WebSocket
  // protocol.
  const Case cases[] = {
      {{Origin()}, 401},
      {{"Cookie: vireo_session=0123", Origin()}, 401},
      {{cookie}, 403},
      {{cookie, "Origin: http://evil.example"}, 403},
      {{cookie, "Origin: https://127.0.0.1:" + std::to_string(console_->Port())}, 403},
      {{cookie, Origin()}, 101},
  };
  for (const Case& c : cases) {
    auto ws = Socket(c.headers);
    EXPECT_EQ(ws->Status(), c.status) << c.headers.back();
    if (c.status == 101) {
      auto hello = ws->ReceiveUntil(Type("hello"));
      ASSERT_TRUE(hello);
      json j = json::parse(*hello);
      // The two doors of SetUp, in the order they were added.
      ASSERT_EQ(j["nodes"].size(), 2u);
      EXPECT_EQ(j["nodes"][0]["caller"], "Ada Lovelace");
      EXPECT_EQ(j["nodes"][0]["stateText"], "Waiting");
    }
  }
  EXPECT_TRUE(LogHas("refused a WebSocket from another site's page"));
}

TEST_F(WebConsoleTest, TheHostMustBeTheConsolesOwnName) {
  Start();
  const std::string cookie = "Cookie: " + SignIn();
  const std::string port = std::to_string(console_->Port());
  EXPECT_EQ(Get("/signin", {"Host: evil.example:" + port}).status, 421);
  // A good session does not make up for a wrong Host.
  EXPECT_EQ(Get("/", {cookie, "Host: evil.example:" + port}).status, 421);
  EXPECT_EQ(Get("/signin", {"Host: 127.0.0.1:1"}).status, 421);
  EXPECT_EQ(Get("/signin", {"Host: localhost:" + port}).status, 200);
}

TEST_F(WebConsoleTest, BadMessagesAreRefusedAndLoggedAndReachNoDoor) {
  Start();
  auto ws = SignedInSocket();
  // The first four are no JSON, no object, no type and an unknown type. The key messages after
  // them have a field too many, an unknown name, a control character, two characters, a number for
  // a key, and two nodes that do not exist. The last two are an answer without a node and a chat
  // line with a control character.
  const char* bad[] = {
      "not json",
      "[1,2]",
      R"({"node":"1"})",
      R"({"t":"reboot","node":"1"})",
      R"({"t":"key","node":"1","key":"a","extra":1})",
      R"({"t":"key","node":"1","key":"Meta-Q"})",
      R"({"t":"key","node":"1","key":"\u0007"})",
      R"({"t":"key","node":"1","key":"ab"})",
      R"({"t":"key","node":"1","key":7})",
      R"({"t":"key","node":"9","key":"a"})",
      R"({"t":"key","node":"../1","key":"a"})",
      R"({"t":"answer"})",
      R"({"t":"chat","node":"1","text":"a\u0001b"})",
  };
  for (const char* m : bad) {
    ASSERT_TRUE(ws->SendText(m));
    // Waiting for each refusal ties it to its own message and shows that the connection outlives a
    // bad one.
    auto answer = ws->ReceiveUntil(Type("refused"));
    ASSERT_TRUE(answer) << m;
  }
  ASSERT_TRUE(ws->SendText(json({{"t", "chat"}, {"node", "1"}, {"text", std::string(241, 'x')}}).dump()));
  EXPECT_TRUE(ws->ReceiveUntil(Type("refused")));
  // 0x82 is a whole message in one frame (0x80) of the binary kind (0x02); the console takes text
  // only.
  ASSERT_TRUE(ws->SendFrame(0x82, R"({"t":"seen"})")) << "binary";
  EXPECT_TRUE(ws->ReceiveUntil(Type("refused")));
  // All the refusals have come back by now, so anything let through would already have reached the
  // hub.
  EXPECT_TRUE(hub_.Keys().empty());
  EXPECT_TRUE(hub_.ChatLines().empty());
  EXPECT_TRUE(LogHas("refused a key the door has no key for from 127.0.0.1"));
  EXPECT_TRUE(LogHas("which the hub does not have"));
  // Too large to be a message: refused, and the connection ends.
  ASSERT_TRUE(ws->SendText(std::string(5000, ' ')));
  // Unlike the refusals above, this one closes the socket, so reading on finds its end.
  EXPECT_FALSE(ws->ReceiveUntil([](const std::string&) { return false; }));
  EXPECT_TRUE(ws->Closed());
  EXPECT_TRUE(LogHas("a message of 5000 bytes"));
}

TEST_F(WebConsoleTest, KeysAnswersAndChatLinesReachTheHubFromTheWeb) {
  Start();
  auto ws = SignedInSocket();
  // Alt-C has no character, so the door gets 0 and the scan code of the C key, 46.
  ASSERT_TRUE(ws->SendText(R"({"t":"key","node":"1","key":"Alt-C"})"));
  // Arrives as UTF-8 and reaches the door as 0x82, the byte for é in code page 437.
  ASSERT_TRUE(ws->SendText(R"({"t":"key","node":"2","key":"é"})"));
  ASSERT_TRUE(ws->SendText(R"({"t":"answer","node":"1"})"));
  // Waiting for the notice makes sure that the first answer was dealt with before the page below
  // begins. An answer to a node that is not paging is well formed, so it earns a notice and not a
  // refusal.
  auto notice = ws->ReceiveUntil(Type("notice"));
  ASSERT_TRUE(notice);
  EXPECT_EQ(json::parse(*notice)["text"], "node 1 is not paging");
  hub_.Page("1", "Sysop", "help me", 30, "");
  ASSERT_TRUE(ws->SendText(R"({"t":"answer","node":"1"})"));
  ASSERT_TRUE(ws->SendText(R"({"t":"chat","node":"1","text":"Hello there"})"));
  // The chat line was sent last on this socket, so once it has arrived the keys and the answer
  // sent before it have too.
  ASSERT_TRUE(WaitUntil([&] { return hub_.ChatLines().size() == 1; }));
  auto keys = hub_.Keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].node, "1");
  EXPECT_EQ(keys[0].ch, 0);
  EXPECT_EQ(keys[0].scan, 46);
  EXPECT_EQ(keys[0].source, Source::kWeb);
  EXPECT_EQ(keys[1].ch, 0x82);
  // Two answers were sent, but the one from before the page never became an answer at the hub.
  EXPECT_EQ(hub_.Answers(), std::vector<std::string>{"1 from web"});
  EXPECT_EQ(hub_.ChatLines(), std::vector<std::string>{"1: Hello there"});
  EXPECT_TRUE(LogHas("node 1 answered from the web console at 127.0.0.1"));
}

TEST_F(WebConsoleTest, APageIsPushedWithItsTuneAndThePagesList) {
  Start();
  auto ws = SignedInSocket();
  const std::string tune = std::string(VIREO_SOURCE_DIR) + "/music/tunes/tune1.hsc";
  hub_.Page("2", "Sysop", "my modem smokes", 45, tune);
  auto page = ws->ReceiveUntil(Type("node"));
  ASSERT_TRUE(page);
  json j = json::parse(*page);
  EXPECT_EQ(j["kind"], "paging");
  EXPECT_EQ(j["node"]["id"], "2");
  EXPECT_EQ(j["node"]["stateText"], "Paging Sysop: my modem smokes");
  EXPECT_EQ(j["node"]["seconds"], 45);
  const std::string url = j["node"]["tune"];
  EXPECT_EQ(url.find(tune), std::string::npos) << "the host path stays on the host";
  // rfind from position 0 is a test of the beginning only, so the address may go on after .wav.
  EXPECT_EQ(url.rfind("/tunes/2.wav", 0), 0u) << url;
  auto pages = ws->ReceiveUntil(Type("pages"));
  ASSERT_TRUE(pages);
  EXPECT_EQ(json::parse(*pages)["pages"][0]["reason"], "my modem smokes");

  // SignedInSocket keeps its cookie to itself, so the download signs in again; any live session
  // may fetch the tune.
  const std::string cookie = "Cookie: " + SignIn();
  HttpAnswer wav = Get(url, {cookie});
  ASSERT_EQ(wav.status, 200);
  EXPECT_EQ(wav.Header("content-type"), "audio/wav");
  EXPECT_EQ(wav.body.substr(0, 4), "RIFF");
  // 22050 samples of two bytes are 44100 bytes a second.
  EXPECT_GT(wav.body.size(), 22050u * 2) << "at least a second of sound";
  // A browser that already holds this rendering is told so and gets no second copy.
  EXPECT_EQ(Get(url, {cookie, "If-None-Match: " + wav.Header("etag")}).status, 304);
  // With a session the missing tune is a plain 404; without one the same path answers 401.
  EXPECT_EQ(Get("/tunes/1.wav", {cookie}).status, 404) << "node 1 has no tune";
}

TEST_F(WebConsoleTest, AWatchedScreenComesWholeThenAsChangedCells) {
  Start();
  // Set before anybody watches, so the first message has to carry the whole screen.
  hub_.SetScreen("1", FakeHub::TextScreen({"Hello", "World"}));
  auto ws = SignedInSocket();
  ASSERT_TRUE(ws->SendText(R"({"t":"watch","node":"1"})"));
  auto full = ws->ReceiveUntil(Type("screen"));
  ASSERT_TRUE(full);
  json f = json::parse(*full);
  EXPECT_TRUE(f["full"]);
  // A run starts with the number of its first cell, followed by the text from there on.
  EXPECT_EQ(f["runs"][0][1].get<std::string>().substr(0, 5), "Hello");
  EXPECT_TRUE(hub_.Watched("1"));
  hub_.SetScreen("1", FakeHub::TextScreen({"Hello", "Wxrld"}));
  auto diff = ws->ReceiveUntil(Type("screen"));
  ASSERT_TRUE(diff);
  json d = json::parse(*diff);
  EXPECT_FALSE(d["full"]);
  ASSERT_EQ(d["runs"].size(), 1u);
  // Cells are numbered along rows of 80: the second letter of the second row is 1 * 80 + 1 = 81.
  // Only that letter changed, so there is a single run of one character.
  EXPECT_EQ(d["runs"][0][0], 81);
  EXPECT_EQ(d["runs"][0][1], "x");
  ASSERT_TRUE(ws->SendText(R"({"t":"unwatch","node":"1"})"));
  // Nothing is sent back for an unwatch, so the test looks at the hub until it shows.
  EXPECT_TRUE(WaitUntil([&] { return !hub_.Watched("1"); }));
}

TEST_F(WebConsoleTest, AClosedBrowserStopsWatching) {
  Start();
  {
    // The socket goes away at the end of this block without an unwatch, as when a browser is
    // closed.
    auto ws = SignedInSocket();
    ASSERT_TRUE(ws->SendText(R"({"t":"watch","node":"2"})"));
    ASSERT_TRUE(WaitUntil([&] { return hub_.Watched("2"); }));
  }
  EXPECT_TRUE(WaitUntil([&] { return !hub_.Watched("2"); }));
}

TEST_F(WebConsoleTest, AnAddressOtherMachinesReachNeedsTlsOrAProxy) {
  struct Case {
    const char* bind;
    bool behindProxy;
    bool starts;
  };
  const Case cases[] = {
      {"0.0.0.0:0", false, false},  {"192.0.2.1:0", false, false}, {"0.0.0.0:0", true, true},
      {"127.0.0.2:0", false, true}, {"localhost:0", false, true},
  };
  for (const Case& c : cases) {
    WebOptions o = Options();
    o.bind = c.bind;
    o.behindProxy = c.behindProxy;
    std::string error;
    // The console ends with each turn of the loop, so the next one has the state directory to
    // itself.
    auto console = StartWebConsole(hub_, o, error);
    EXPECT_EQ(console != nullptr, c.starts) << c.bind << ": " << error;
    if (!c.starts) {
      EXPECT_NE(error.find("--tls-cert"), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    }
  }
}

TEST_F(WebConsoleTest, ForwardedHeadersAreBelievedBehindAProxyOnly) {
  Start();
  HttpAnswer plain = Post("/signin", "token=" + Token(), {Origin(), "X-Forwarded-Proto: https"});
  ASSERT_EQ(plain.status, 303);
  // The connection is plain HTTP and no proxy was announced, so the forwarded https is ignored and
  // the cookie is not marked Secure.
  EXPECT_EQ(plain.Header("set-cookie").find("Secure"), std::string::npos);
  // Another address does not buy more guesses without the proxy.
  for (int i = 0; i < 5; ++i) Post("/signin", "token=x", {Origin(), "X-Forwarded-For: 192.0.2." + std::to_string(i)});
  EXPECT_EQ(Post("/signin", "token=x", {Origin(), "X-Forwarded-For: 192.0.2.99"}).status, 429);
  console_.reset();

  WebOptions o = Options();
  o.behindProxy = true;
  Start(o);
  // The browser speaks https to the proxy, so its Origin says https although the request reaches
  // the console as plain HTTP.
  const std::string https = "https://127.0.0.1:" + std::to_string(console_->Port());
  HttpAnswer proxied = Post("/signin", "token=" + Token(),
                            {"Origin: " + https, "X-Forwarded-Proto: https", "X-Forwarded-For: 192.0.2.7"});
  ASSERT_EQ(proxied.status, 303);
  EXPECT_NE(proxied.Header("set-cookie").find("; Secure"), std::string::npos);
  // Guesses are counted per browser, as the proxy names them.
  for (int i = 0; i < 5; ++i) {
    Post("/signin", "token=x", {"Origin: " + https, "X-Forwarded-Proto: https", "X-Forwarded-For: 192.0.2.8"});
  }
  EXPECT_EQ(
      Post("/signin", "token=x", {"Origin: " + https, "X-Forwarded-Proto: https", "X-Forwarded-For: 192.0.2.8"}).status,
      429);
  // The next address has a clean count: its guess is looked at and is merely wrong.
  EXPECT_EQ(
      Post("/signin", "token=x", {"Origin: " + https, "X-Forwarded-Proto: https", "X-Forwarded-For: 192.0.2.9"}).status,
      401);
}

// The loopback ports this process listens on (from /proc: the sockets of
// /proc/net/tcp in LISTEN whose inodes are descriptors of ours).
std::set<int> OwnListeningPorts() {
  std::set<std::string> inodes;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = fs::read_symlink(e.path(), ec).string();
    // A target looks like socket:[12345]. Skipping 8 characters and taking the length less 9 drops
    // the prefix and the closing bracket, here 14 - 9 = 5 digits.
    if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<int> ports;
  std::istringstream table(test_support::ReadFile("/proc/net/tcp"));
  std::string line;
  // The first line holds the column titles.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    // The two queue sizes share one word, joined by a colon, and so do the two timer fields, which
    // makes the inode the tenth word.
    f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (state == "0A" && local.rfind("0100007F:", 0) == 0 && inodes.count(inode)) {
      // The port follows the nine characters of address and colon, in hex: 1F90 is 8080.
      ports.insert(std::stoi(local.substr(9), nullptr, 16));
    }
  }
  return ports;
}

// A self-signed certificate for 127.0.0.1, and its key, as PEM files.
void MakeCertificate(const fs::path& cert, const fs::path& key) {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  ASSERT_TRUE(pkey);
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from a minute ago for an hour from now, so a small difference in clocks does not matter.
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, pkey);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, which lets the client use this one file as the authority
  // it trusts.
  X509_set_issuer_name(x, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  // A client that connects to an address looks for it among the alternative names as an IP entry;
  // the common name alone would not do.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
  X509_add_ext(x, san, -1);
  // X509_add_ext took a copy, so this one is still ours to free.
  X509_EXTENSION_free(san);
  // The signature covers everything set above, the extension included, so it has to come last.
  X509_sign(x, pkey, EVP_sha256());
  FILE* f = std::fopen(cert.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key.c_str(), "w");
  // With no cipher given the key is written unencrypted, and loading it asks for no passphrase.
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

TEST_F(WebConsoleTest, OverTlsTheCookieIsSecure) {
  const fs::path cert = fs::path(state_.path()) / "cert.pem", key = fs::path(state_.path()) / "key.pem";
  MakeCertificate(cert, key);
  WebOptions o = Options();
  o.bind = "127.0.0.1:0";
  o.tlsCert = cert.string();
  o.tlsKey = key.string();
  Start(o);
  const std::string base = "https://127.0.0.1:" + std::to_string(console_->Port());
  EXPECT_EQ(console_->Url(), base + "/");
  // The client is handed the certificate as the one to trust, so this passes only if the console
  // presents it.
  EXPECT_EQ(Http({"GET", base + "/signin", {}, "", cert.string()}).status, 200);
  HttpAnswer signedIn = Http({"POST", base + "/signin", {"Origin: " + base}, "token=" + Token(), cert.string()});
  ASSERT_EQ(signedIn.status, 303);
  EXPECT_NE(signedIn.Header("set-cookie").find("; Secure"), std::string::npos);
  EXPECT_EQ(Http({"GET", base + "/", {"Cookie: " + signedIn.Cookie("vireo_session")}, "", cert.string()}).status, 200);
  // The HTTP server's own port, behind the relay, answers nobody who comes
  // to it directly.
  std::set<int> ports = OwnListeningPorts();
  // With the console's public port taken out, the one left belongs to the HTTP server behind the
  // relay.
  ports.erase(console_->Port());
  ASSERT_EQ(ports.size(), 1u);
  HttpAnswer direct = Http({"GET", "http://127.0.0.1:" + std::to_string(*ports.begin()) + "/signin", {}, "", ""});
  // The path is open to everybody over HTTPS, so this refusal is about the way in and not about a
  // session.
  EXPECT_EQ(direct.status, 403);
  EXPECT_NE(direct.body.find("HTTPS only"), std::string::npos) << direct.body;
  // A failed sign-in over TLS counts against the browser's own address.
  HttpAnswer wrong = Http({"POST", base + "/signin", {"Origin: " + base}, "token=x", cert.string()});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_TRUE(LogHas("failed sign-in from 127.0.0.1"));

  WebOptions bad = Options();
  // A key file is valid PEM but holds no certificate, so the start fails on what the file
  // contains.
  bad.tlsCert = key.string();
  bad.tlsKey = key.string();
  std::string error;
  EXPECT_FALSE(StartWebConsole(hub_, bad, error));
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;
  bad.tlsCert = cert.string();
  // A certificate without its key is refused too, and the error names the option to add.
  bad.tlsKey = "";
  EXPECT_FALSE(StartWebConsole(hub_, bad, error));
  EXPECT_NE(error.find("--tls-key"), std::string::npos) << error;
}

}  // namespace
}  // namespace webtest
